#!/usr/bin/env bash
# Stands in for the framework's juceaide in the Windows cross build, which needs it for one thing:
#   juceaide-rcfile.sh rcfile INFO_FILE RESOURCE_RC
# writes the module's version resource from the framework's Info.txt (KEY US VALUE RS records), as
# juceaide's rcfile command does. The packaged juceaide is built for a newer Debian and does not run
# on Debian 12.
set -euo pipefail
if [ $# -ne 3 ] || [ "$1" != rcfile ]; then
  echo "usage: juceaide-rcfile.sh rcfile INFO_FILE RESOURCE_RC" >&2
  exit 2
fi

value() {
  awk -v RS=$'\x1e' -F $'\x1f' -v key="$1" '$1 == key { print $2; exit }' "$2"
}
info=$2
version=$(value VERSION "$info")
company=$(value COMPANY_NAME "$info")
copyright=$(value COMPANY_COPYRIGHT "$info")
project=$(value PROJECT_NAME "$info")

# 1.0.0 becomes 1,0,0,0.
IFS=. read -r -a parts <<<"$version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
numeric=$(IFS=,; echo "${parts[*]:0:4}")

line() { printf '%s\r\n' "$1"; }
field() { [ -z "$2" ] || line "      VALUE \"$1\",  \"${2//\"/\"\"}\\0\""; }

tmp=$(mktemp "$3.XXXXXX")
{
  line '#pragma code_page(65001)'
  line ''
  line '#ifdef JUCE_USER_DEFINED_RC_FILE'
  line ' #include JUCE_USER_DEFINED_RC_FILE'
  line '#else'
  line ''
  line '#undef  WIN32_LEAN_AND_MEAN'
  line '#define WIN32_LEAN_AND_MEAN'
  line '#include <windows.h>'
  line ''
  line 'VS_VERSION_INFO VERSIONINFO'
  line "FILEVERSION  $numeric"
  line "PRODUCTVERSION  $numeric"
  line 'BEGIN'
  line '  BLOCK "StringFileInfo"'
  line '  BEGIN'
  line '    BLOCK "040904E4"'
  line '    BEGIN'
  field CompanyName "$company"
  field LegalCopyright "$copyright"
  field FileDescription "$project"
  field FileVersion "$version"
  field ProductName "$project"
  field ProductVersion "$version"
  line '    END'
  line '  END'
  line ''
  line '  BLOCK "VarFileInfo"'
  line '  BEGIN'
  line '    VALUE "Translation", 0x409, 1252'
  line '  END'
  line 'END'
  line ''
  line '#endif'
} >"$tmp"
mv -f "$tmp" "$3"

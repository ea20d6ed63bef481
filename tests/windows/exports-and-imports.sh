#!/usr/bin/env bash
# A Windows module's export and import tables, read with MinGW-w64's objdump: it is a 64-bit DLL
# that exports exactly EXPORTS (a VST 3 module's InitDll, ExitDll and GetPluginFactory unless
# named), and imports from Windows' own DLLs alone, with none of MinGW's runtime (libstdc++, libgcc,
# winpthread), which a user would not have.
#   exports-and-imports.sh MODULE [EXPORTS...]
set -uo pipefail
module=$1
shift
wanted=$(printf '%s\n' "${@:-ExitDll GetPluginFactory InitDll}" | tr ' ' '\n' | sort | tr '\n' ' ')
fail() { echo "exports-and-imports.sh: $*" >&2; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -p "$module") || fail "cannot read $module"
grep -q '^Magic[[:space:]]*020b' <<<"$headers" || fail "not a PE32+ (64-bit) module"
grep -q '^[[:space:]]DLL$' <<<"$(sed -n '/^Characteristics/,/^$/p' <<<"$headers")" || fail "not a DLL"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "$wanted" ] || fail "exports are: $exports"

# Windows' own DLLs and the system's C runtime, which every Windows has.
allowed=" advapi32.dll comctl32.dll comdlg32.dll d2d1.dll d3d11.dll dbghelp.dll dcomp.dll dwmapi.dll dwrite.dll
 dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll rpcrt4.dll shcore.dll shell32.dll
 shlwapi.dll user32.dll version.dll winmm.dll wininet.dll ws2_32.dll "
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
[ -n "$imports" ] || fail "no import table"
for dll in $imports; do
  case "$allowed" in
    *[[:space:]]"$dll"[[:space:]]*) ;;
    *) fail "imports $dll, which is not one of Windows' own DLLs" ;;
  esac
done
echo "$module exports $exports and imports $(echo $imports)"

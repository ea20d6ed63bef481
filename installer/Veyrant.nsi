; The Windows installer of Veyrant and its companion Veyrant Audio Thru, for 64-bit Windows. It puts
; the bundles, each whole, into the 64-bit Common Files\VST3 folder, where every VST 3 host looks,
; and registers an uninstaller under "Apps and features" that removes exactly what it installed.
; cmake/windows/Windows.cmake builds it from the shipped bundles in dist/:
;   makensis -NOCD -DVERSION=1.0.0 -DDIST=<dist> -DOUTFILE=<setup.exe> -DSOURCE=<checkout> Veyrant.nsi
; /S installs silently, with both bundles.

Unicode true
Target amd64-unicode
; zlib: LZMA would make it 2 MB smaller and take ten times as long to build.
SetCompressor zlib

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veyrant"
!define UNINSTALLER "Uninstall Veyrant.exe"
; What the installer wrote, file by file with its time, so that the uninstaller removes nothing
; that a user put there or replaced since.
!define RECORD "installed.ini"

Name "Veyrant ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$COMMONFILES64\VST3"
ShowInstDetails show
ShowUninstDetails show
BrandingText "Tolvane"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Veyrant"
VIAddVersionKey /LANG=1033 CompanyName "Tolvane"
VIAddVersionKey /LANG=1033 FileDescription "Veyrant ${VERSION} for 64-bit Windows, installer"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Tolvane, under the GNU AGPL-3.0"

; The license page shows the project's license, then the notices of what the binaries embed.
!tempfile LICENSE_PAGE
!system 'cat "${SOURCE}/LICENSE" "${SOURCE}/THIRD-PARTY-NOTICES.txt" > "${LICENSE_PAGE}"' = 0

!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Veyrant is free software under the GNU Affero General Public License, version 3, followed below by the notices of the software it embeds."
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Installs one file of a bundle and records it with its time.
!macro InstallFile BUNDLE FOLDER FILE
  SetOutPath "$INSTDIR\${BUNDLE}.vst3\Contents\${FOLDER}"
  File "${DIST}/${BUNDLE}.vst3/Contents/${FOLDER}/${FILE}"
  GetFileTime "$INSTDIR\${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}" $0 $1
  WriteINIStr "$PROGRAMFILES64\Tolvane\Veyrant\${RECORD}" files "${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}" "$0 $1"
!macroend

; Removes one recorded file of a bundle when it is still the one installed, and forgets it.
!macro RemoveFile UN BUNDLE FOLDER FILE
  Push "${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}"
  Call ${UN}RemoveRecordedFile
!macroend

; Removes what the record holds of a bundle, then its folders that are left empty.
!macro RemoveBundle UN BUNDLE
  !insertmacro RemoveFile "${UN}" "${BUNDLE}" "x86_64-win" "${BUNDLE}.vst3"
  !insertmacro RemoveFile "${UN}" "${BUNDLE}" "Resources" "moduleinfo.json"
  RMDir "$R9\${BUNDLE}.vst3\Contents\x86_64-win"
  RMDir "$R9\${BUNDLE}.vst3\Contents\Resources"
  RMDir "$R9\${BUNDLE}.vst3\Contents"
  RMDir "$R9\${BUNDLE}.vst3"
!macroend

; The file named on the stack, relative to the VST3 folder in $R9, with $R8 the record.
!macro RemoveRecordedFileFunction UN
  Function ${UN}RemoveRecordedFile
    Exch $0
    Push $1
    Push $2
    Push $3
    ReadINIStr $1 "$R8" files "$0"
    ${If} $1 != ""
      ${If} ${FileExists} "$R9\$0"
        GetFileTime "$R9\$0" $2 $3
        ${If} "$2 $3" == $1
          Delete "$R9\$0"
        ${Else}
          DetailPrint "Left $R9\$0, which changed since it was installed"
        ${EndIf}
      ${EndIf}
      DeleteINIStr "$R8" files "$0"
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro RemoveRecordedFileFunction ""
!insertmacro RemoveRecordedFileFunction "un."

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Veyrant is for 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "-Record"
  CreateDirectory "$PROGRAMFILES64\Tolvane\Veyrant"
  StrCpy $R8 "$PROGRAMFILES64\Tolvane\Veyrant\${RECORD}"
  StrCpy $R9 "$INSTDIR"
  ; The VST3 folder is removed again on uninstalling only when this installer made it.
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    CreateDirectory "$INSTDIR"
    WriteINIStr "$R8" folder made 1
  ${EndIf}
  WriteINIStr "$R8" folder vst3 "$INSTDIR"
SectionEnd

; A bundle of an earlier install is replaced as a whole: what is left of it goes first.
Section "Veyrant" SecVeyrant
  !insertmacro RemoveBundle "" "Veyrant"
  !insertmacro InstallFile "Veyrant" "x86_64-win" "Veyrant.vst3"
  !insertmacro InstallFile "Veyrant" "Resources" "moduleinfo.json"
SectionEnd

Section "Veyrant Audio Thru, for Live and Cakewalk" SecAudioThru
  !insertmacro RemoveBundle "" "Veyrant Audio Thru"
  !insertmacro InstallFile "Veyrant Audio Thru" "x86_64-win" "Veyrant Audio Thru.vst3"
  !insertmacro InstallFile "Veyrant Audio Thru" "Resources" "moduleinfo.json"
SectionEnd

Section "-Uninstaller"
  SetOutPath "$PROGRAMFILES64\Tolvane\Veyrant"
  File "/oname=LICENSE.txt" "${SOURCE}/LICENSE"
  File "${SOURCE}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}"

  ${GetSize} "$PROGRAMFILES64\Tolvane\Veyrant" "/S=0K" $0 $1 $2
  ${ForEach} $3 0 1 + 1
    ${If} $3 == 0
      StrCpy $4 "$INSTDIR\Veyrant.vst3"
    ${Else}
      StrCpy $4 "$INSTDIR\Veyrant Audio Thru.vst3"
    ${EndIf}
    ${If} ${FileExists} "$4\*.*"
      ${GetSize} "$4" "/S=0K" $5 $1 $2
      IntOp $0 $0 + $5
    ${EndIf}
  ${Next}

  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Veyrant"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVeyrant} "The MIDI transposer, for every host that opens MIDI-only plug-ins."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAudioThru} "The same plug-in with a stereo input and output that it passes through, for hosts that open no plug-in without audio (Ableton Live, Cakewalk)."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  StrCpy $R8 "$INSTDIR\${RECORD}"
  ReadINIStr $R9 "$R8" folder vst3
  ${If} $R9 != ""
    !insertmacro RemoveBundle "un." "Veyrant"
    !insertmacro RemoveBundle "un." "Veyrant Audio Thru"
    ReadINIStr $0 "$R8" folder made
    ${If} $0 == 1
      RMDir "$R9"
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$R8"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
SectionEnd

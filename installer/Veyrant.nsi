; The Windows installer of Veyrant and its companion Veyrant Audio Thru, for 64-bit Windows. It puts
; the VST 3 bundles, each whole, into the 64-bit Common Files\VST3 folder, where every VST 3 host
; looks, and Veyrant.clap into Common Files\CLAP, where every CLAP host looks, and registers an
; uninstaller under "Apps and features" that removes exactly what it installed.
; cmake/windows/pack.sh builds it from the zip's contents, the VST3 and CLAP folders as they go into
; Common Files (<folder> below), each file dated by the commit, which the installer keeps:
;   makensis -NOCD -DVERSION=1.0.0 -DDIST=<folder> -DOUTFILE=<setup.exe> -DSOURCE=<checkout> Veyrant.nsi
; /S installs silently, with all three, or, updating, with those installed before; /D=<folder>
; installs the VST 3 bundles into another folder, where later installs then go too (Veyrant.clap
; goes to the CLAP folder all the same). Exit codes, which the README gives too: 0 done; 3010 done, and a module that
; a host still has loaded goes at the next restart; 32 nothing changed, as a program holds a file
; open; 1638 nothing changed, as Veyrant is installed in another folder; 2 nothing changed, as a
; file could not be written; 1627 stopped part way, as a file moved aside could not be put back.

Unicode true
Target amd64-unicode
; zlib: LZMA would make it 2 MB smaller and take ten times as long to build.
SetCompressor zlib

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veyrant"
; Where the uninstaller asks Windows to run it once more after a restart, to finish.
!define RUN_ONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define UNINSTALLER "Uninstall Veyrant.exe"
; What the installer wrote, file by file with its time (the VST 3 bundles' files under [files], by
; their path in the VST3 folder, and the CLAP module under [clap]), so that the uninstaller removes
; nothing that a user put there or replaced since; the folders it went to and those it made; the
; files it moved aside that Windows removes at the next restart; and which of the three components
; it installed, under [components], for the next install to keep.
!define RECORD "installed.ini"
; Exit codes with the meaning Windows gives them.
!define RESTART_PENDING 3010 ; ERROR_SUCCESS_REBOOT_REQUIRED
!define IN_USE 32 ; ERROR_SHARING_VIOLATION
!define INSTALLED_ELSEWHERE 1638 ; ERROR_PRODUCT_VERSION
!define STRANDED 1627 ; ERROR_FUNCTION_FAILED

Name "Veyrant ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$COMMONFILES64\VST3"
; Where CLAP hosts look for plug-ins on 64-bit Windows.
!define CLAP_FOLDER "$COMMONFILES64\CLAP"
; An update goes where the earlier install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" InstallLocation
ShowInstDetails show
ShowUninstDetails show
BrandingText "Tolvane"
; A file that cannot be written stops the install, which then puts back what it changed: skipping it
; (what a silent install would do by default) would leave a bundle without its module.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Veyrant"
VIAddVersionKey /LANG=1033 CompanyName "Tolvane"
VIAddVersionKey /LANG=1033 FileDescription "Veyrant ${VERSION} for 64-bit Windows, installer"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Tolvane, under the GNU AGPL-3.0"

; The files this run moved aside and those it wrote (in $PLUGINSDIR), how many of each, the next
; number to try for a name beside a file, the first file that could not be put back, whether a
; failing install has anything to put back, and the line the finished page shows.
Var Moved
Var MovedCount
Var WrittenCount
Var NextAside
Var Stranded
Var Changing
Var FinishText
; The folder Veyrant.clap goes to.
Var ClapDir

; The license page shows the project's license, then the notices of what the binaries embed.
!tempfile LICENSE_PAGE
!system 'cat "${SOURCE}/LICENSE" "${SOURCE}/THIRD-PARTY-NOTICES.txt" > "${LICENSE_PAGE}"' = 0

!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Veyrant is free software under the GNU Affero General Public License, version 3, followed below by the notices of the software it embeds."
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$(MUI_TEXT_FINISH_TITLE)"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$FinishText"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$(MUI_UNTEXT_FINISH_TITLE)"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$FinishText"
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Installs one file of a bundle and records it with its time.
!macro InstallFile BUNDLE FOLDER FILE
  IntOp $WrittenCount $WrittenCount + 1
  WriteINIStr "$Moved" written $WrittenCount "$INSTDIR\${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}"
  SetOutPath "$INSTDIR\${BUNDLE}.vst3\Contents\${FOLDER}"
  File "${DIST}/VST3/${BUNDLE}.vst3/Contents/${FOLDER}/${FILE}"
  GetFileTime "$INSTDIR\${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}" $0 $1
  WriteINIStr "$R8" files "${BUNDLE}.vst3\Contents\${FOLDER}\${FILE}" "$0 $1"
!macroend

; Installs the CLAP module and records it with its time.
!macro InstallClap
  IntOp $WrittenCount $WrittenCount + 1
  WriteINIStr "$Moved" written $WrittenCount "$ClapDir\Veyrant.clap"
  SetOutPath "$ClapDir"
  File "${DIST}/CLAP/Veyrant.clap"
  GetFileTime "$ClapDir\Veyrant.clap" $0 $1
  WriteINIStr "$R8" clap "Veyrant.clap" "$0 $1"
!macroend

; Records whether COMPONENT is installed, as KEY under [components]: the next install keeps it so.
!macro RecordComponent KEY COMPONENT
  ${If} ${SectionIsSelected} ${COMPONENT}
    WriteINIStr "$R8" components ${KEY} 1
  ${Else}
    WriteINIStr "$R8" components ${KEY} 0
  ${EndIf}
!macroend

; Sets VAR to 1 when PATH is a link, a junction or a symbolic link (any reparse point): a folder that
; the user moved elsewhere and linked back. Removing it would remove the link, whatever it leads to.
!macro IsLink PATH VAR
  ${GetFileAttributes} "${PATH}" "REPARSE_POINT" ${VAR}
!macroend

; What installer and uninstaller share, the uninstaller's copies named un.*: $R8 is the record.
!macro SharedFunctions UN
  ; Moves the file on the stack aside, beside itself under a name no host loads (a module cannot be
  ; replaced or deleted while a host has it loaded, but it can be renamed), and lists it in $Moved.
  ; Sets the error flag when it cannot: a program holds the file open.
  Function ${UN}MoveAside
    Exch $0
    ${DoWhile} ${FileExists} "$0.$NextAside.old"
      IntOp $NextAside $NextAside + 1
    ${Loop}
    ClearErrors
    Rename "$0" "$0.$NextAside.old"
    ; Testing the error flag clears it: it is set again for the caller.
    ${If} ${Errors}
      SetErrors
    ${Else}
      IntOp $MovedCount $MovedCount + 1
      WriteINIStr "$Moved" files $MovedCount "$0"
      WriteINIStr "$Moved" asides $MovedCount "$0.$NextAside.old"
    ${EndIf}
    Pop $0
  FunctionEnd

  ; Puts every file moved aside back in its place, as nothing is to change. One that a program
  ; opened since it moved (a virus scanner looking at a new name) gets a second try; one that still
  ; cannot go back is named in $Stranded, and to the musician.
  Function ${UN}MoveBack
    Push $0
    Push $1
    ${DoWhile} $MovedCount > 0
      ReadINIStr $0 "$Moved" files $MovedCount
      ReadINIStr $1 "$Moved" asides $MovedCount
      ClearErrors
      Rename "$1" "$0"
      ${If} ${Errors}
        Sleep 2000
        ClearErrors
        Rename "$1" "$0"
        ${If} ${Errors}
          ${IfThen} $Stranded == "" ${|} StrCpy $Stranded "$0" ${|}
          DetailPrint "Could not put $0 back: it is $1"
          MessageBox MB_OK|MB_ICONSTOP "$0 could not be put back in its place: it is $1 now. Rename it back once no program holds it." /SD IDOK
        ${EndIf}
      ${EndIf}
      IntOp $MovedCount $MovedCount - 1
    ${Loop}
    Pop $1
    Pop $0
  FunctionEnd

  ; Deletes the files moved aside; one that a host has loaded Windows removes at the next restart,
  ; and the record keeps it, numbered from 1 on, until it is gone.
  Function ${UN}DropMoved
    Push $0
    Push $1
    Push $2
    Push $3
    ${DoWhile} $MovedCount > 0
      ReadINIStr $0 "$Moved" asides $MovedCount
      ReadINIStr $3 "$Moved" files $MovedCount
      Delete "$0"
      ${If} ${FileExists} "$0"
        Delete /REBOOTOK "$0"
        StrCpy $1 1
        ${Do}
          ReadINIStr $2 "$R8" pending $1
          ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
          IntOp $1 $1 + 1
        ${Loop}
        WriteINIStr "$R8" pending $1 "$0"
        DetailPrint "A program has $3 loaded: moved it to $0, which Windows removes at the next restart"
      ${EndIf}
      IntOp $MovedCount $MovedCount - 1
    ${Loop}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Deletes the files the record keeps for the next restart that no program holds any more, and
  ; forgets those that are gone. Puts on the stack how many are left.
  Function ${UN}RetryPending
    Push $0
    Push $1
    Push $2
    StrCpy $0 0
    StrCpy $1 1
    ${Do}
      ReadINIStr $2 "$R8" pending $1
      ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
      Delete "$2"
      ; Those left move up to fill the numbers of those gone: $0 never passes $1.
      ${If} ${FileExists} "$2"
        IntOp $0 $0 + 1
        WriteINIStr "$R8" pending $0 "$2"
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    ${If} $0 = 0
    ${AndIf} $1 > 1
      DeleteINISec "$R8" pending
    ${Else}
      IntOp $2 $0 + 1
      ${DoWhile} $2 < $1
        DeleteINIStr "$R8" pending $2
        IntOp $2 $2 + 1
      ${Loop}
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd

  ; The programs that Windows' Restart Manager names as holding the file on the stack, as "A", "A
  ; and B", "A, B and others" or "several programs"; nothing when it names none.
  Function ${UN}Holders
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    Push $9
    StrCpy $8 ""
    System::Call 'rstrtmgr::RmStartSession(*i .r1, i 0, w .r2) i .r3'
    ${If} $3 = 0
      ; The file's name, and a list of names that holds it alone.
      System::Call '*(&w${NSIS_MAX_STRLEN} r0) p .r4'
      System::Call '*(p r4) p .r5'
      System::Call 'rstrtmgr::RmRegisterResources(i r1, i 1, p r5, i 0, p 0, i 0, p 0) i .r3'
      ; Room for eight programs: an RM_PROCESS_INFO takes 668 bytes, its name 12 bytes in.
      System::Alloc 5344
      Pop $2
      StrCpy $6 8
      ${If} $3 = 0
        System::Call 'rstrtmgr::RmGetList(i r1, *i .r7, *i r6r6, p r2, *i .r9) i .r3'
        ${If} $3 = 234 ; ERROR_MORE_DATA
          StrCpy $8 "several programs"
        ${ElseIf} $3 = 0
        ${AndIf} $6 > 0
          System::Call '*$2(i, i, i, &w256 .r8)'
          ${If} $6 > 1
            System::Int64Op $2 + 668
            Pop $3
            System::Call '*$3(i, i, i, &w256 .r3)'
            ${If} $6 > 2
              StrCpy $8 "$8, $3 and others"
            ${Else}
              StrCpy $8 "$8 and $3"
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Free $2
      System::Free $5
      System::Free $4
      System::Call 'rstrtmgr::RmEndSession(i r1)'
    ${EndIf}
    StrCpy $0 $8
    Pop $9
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."

; Stops with nothing changed when a program holds FILE open, saying which file and which program
; Windows names for it; interactively the musician may close it and retry from LABEL.
!macro StopOrRetry UN FILE DONE KEPT LABEL
  ${If} $Stranded != ""
    SetErrorLevel ${STRANDED}
    Abort
  ${EndIf}
  Push "${FILE}"
  Call ${UN}Holders
  Pop $1
  ${If} $1 == ""
    StrCpy $1 "${FILE} is held open by another program, perhaps a plug-in host, a virus scanner or a backup tool, and cannot be ${DONE}."
  ${Else}
    StrCpy $1 "${FILE} is in use by $1 and cannot be ${DONE}."
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$1$\n$\nClose the program and click Retry, or click Cancel to ${KEPT}." /SD IDCANCEL IDRETRY ${LABEL}
  DetailPrint "$1 Nothing was changed."
  SetErrorLevel ${IN_USE}
  Abort
!macroend

; Moves FILE aside when it is there, unless a file before it could not be ($R7 names that one).
!macro MoveAsideIfThere FILE
  ${If} $R7 == ""
  ${AndIf} ${FileExists} "${FILE}"
    Push "${FILE}"
    Call MoveAside
    ${IfThen} ${Errors} ${|} StrCpy $R7 "${FILE}" ${|}
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Veyrant is for 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  Call ChooseAsInstalled
  InitPluginsDir
  StrCpy $Moved "$PLUGINSDIR\moved.ini"
  StrCpy $MovedCount 0
  StrCpy $WrittenCount 0
  StrCpy $NextAside 1
  StrCpy $ClapDir "${CLAP_FOLDER}"
FunctionEnd

; An install that stops once it began changing things (a file it could not write) deletes what it
; wrote and puts back what it moved aside and the record as they were.
Function .onInstFailed
  ${If} $Changing == 1
    ${DoWhile} $WrittenCount > 0
      ReadINIStr $0 "$Moved" written $WrittenCount
      Delete "$0"
      IntOp $WrittenCount $WrittenCount - 1
    ${Loop}
    Call MoveBack
    Delete "$R8"
    ${If} ${FileExists} "$PLUGINSDIR\record.ini"
      Rename "$PLUGINSDIR\record.ini" "$R8"
    ${EndIf}
    ${If} $Stranded != ""
      SetErrorLevel ${STRANDED}
    ${Else}
      DetailPrint "Nothing was changed."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Makes the folder on the stack and those above it that are missing, and records each it made.
Function MakeFolder
  Exch $0
  Push $1
  ${IfNot} ${FileExists} "$0\*.*"
    ${GetParent} "$0" $1
    ${If} $1 != ""
      Push $1
      Call MakeFolder
    ${EndIf}
    CreateDirectory "$0"
    WriteINIStr "$R8" made "$0" 1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Nothing changes before the two calls first here are through: they refuse another folder than the
; one an earlier install still has files in, and move aside, all or none, what the chosen bundles
; replace.
Section "-Prepare"
  StrCpy $R8 "$PROGRAMFILES64\Tolvane\Veyrant\${RECORD}"
  ; The CLAP module goes where an earlier install put it.
  ReadINIStr $0 "$R8" folder clap
  ${IfThen} $0 != "" ${|} StrCpy $ClapDir $0 ${|}
  Call RefuseAnotherFolder
  Call MoveAsideWhatIsReplaced
  ${If} ${FileExists} "$R8"
    CopyFiles /SILENT "$R8" "$PLUGINSDIR\record.ini"
  ${EndIf}
  StrCpy $Changing 1

  CreateDirectory "$PROGRAMFILES64\Tolvane\Veyrant"
  ReadINIStr $0 "$R8" folder vst3
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    ; Nothing of an install elsewhere is left (RefuseAnotherFolder): its record is stale.
    DeleteINISec "$R8" files
  ${EndIf}
  ; A record from an earlier installer says only whether it made the VST3 folder.
  ReadINIStr $1 "$R8" folder made
  ${If} $1 == 1
    WriteINIStr "$R8" made "$0" 1
    DeleteINIStr "$R8" folder made
  ${EndIf}
  ; The VST3 folder, and those above it, are removed again on uninstalling only when this
  ; installer made them.
  Push "$INSTDIR"
  Call MakeFolder
  WriteINIStr "$R8" folder vst3 "$INSTDIR"
SectionEnd

Section "Veyrant" SecVeyrant
  !insertmacro InstallFile "Veyrant" "x86_64-win" "Veyrant.vst3"
  !insertmacro InstallFile "Veyrant" "Resources" "moduleinfo.json"
SectionEnd

Section "Veyrant Audio Thru, for Live and Cakewalk" SecAudioThru
  !insertmacro InstallFile "Veyrant Audio Thru" "x86_64-win" "Veyrant Audio Thru.vst3"
  !insertmacro InstallFile "Veyrant Audio Thru" "Resources" "moduleinfo.json"
SectionEnd

Section "Veyrant for CLAP hosts" SecClap
  ; The CLAP folder, and those above it, are removed again on uninstalling only when this installer
  ; made them.
  Push "$ClapDir"
  Call MakeFolder
  WriteINIStr "$R8" folder clap "$ClapDir"
  !insertmacro InstallClap
SectionEnd

Section "-Uninstaller"
  SetOutPath "$PROGRAMFILES64\Tolvane\Veyrant"
  ; From the staged folder, as the plug-ins are: their files there are dated by the commit.
  File "${DIST}/LICENSE.txt"
  File "${DIST}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}"

  ; The finished page says where each format went.
  StrCpy $FinishText "Veyrant ${VERSION} is installed:"
  ${If} ${SectionIsSelected} ${SecVeyrant}
  ${OrIf} ${SectionIsSelected} ${SecAudioThru}
    StrCpy $FinishText "$FinishText VST 3 in $INSTDIR"
    ${IfThen} ${SectionIsSelected} ${SecClap} ${|} StrCpy $FinishText "$FinishText," ${|}
  ${EndIf}
  ${IfThen} ${SectionIsSelected} ${SecClap} ${|} StrCpy $FinishText "$FinishText CLAP in $ClapDir" ${|}
  StrCpy $FinishText "$FinishText."
  DetailPrint "$FinishText"

  !insertmacro RecordComponent veyrant ${SecVeyrant}
  !insertmacro RecordComponent audiothru ${SecAudioThru}
  !insertmacro RecordComponent clap ${SecClap}

  ; Every file is written: the replaced ones go, now or at the next restart, and nothing is to be
  ; put back after this.
  Call DropMoved
  StrCpy $Changing 0
  Call RetryPending
  Pop $6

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
  ${If} ${FileExists} "$ClapDir\Veyrant.clap"
    ${GetSize} "$ClapDir" "/M=Veyrant.clap /S=0K /G=0" $5 $1 $2
    IntOp $0 $0 + $5
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Veyrant"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$PROGRAMFILES64\Tolvane\Veyrant\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
  ; An uninstall that waits for a restart to finish is not to remove this install then.
  DeleteRegValue HKLM "${RUN_ONCE_KEY}" "Veyrant"

  ${If} $6 > 0
    StrCpy $FinishText "$FinishText A host that has Veyrant open keeps the old version until you restart it."
    DetailPrint "A host still has an earlier Veyrant loaded: it keeps that version until you restart the host, and Windows removes the old module at its next restart."
    SetErrorLevel ${RESTART_PENDING}
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVeyrant} "The MIDI transposer, for every host that opens MIDI-only plug-ins."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAudioThru} "The same plug-in with a stereo input and output that it passes through, for hosts that open no plug-in without audio (Ableton Live, Cakewalk)."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecClap} "Veyrant as a CLAP plug-in (Veyrant.clap, in Common Files\CLAP), for CLAP hosts such as Bitwig Studio and REAPER: it keeps each note's ID and expressions."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Sets $0 to 1 when the record $1 says that the component KEY is installed: its line under
; [components], or, in a record from an earlier installer that has none, the files it lists of it
; (FILE1 and FILE2 under SECTION); to 0 when it says that it is not; to nothing when it says neither.
!macro InstalledByRecord KEY SECTION FILE1 FILE2
  ReadINIStr $0 "$1" components ${KEY}
  ${If} $0 == ""
    ReadINIStr $0 "$1" ${SECTION} "${FILE1}"
    ReadINIStr $2 "$1" ${SECTION} "${FILE2}"
    ${If} "$0$2" != ""
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
!macroend

; Ticks COMPONENT for good when it is installed ($0 is 1), and unticks it when it was left out ($0 is
; 0); leaves it ticked when the record says neither.
!macro ChooseByRecord COMPONENT
  ${If} $0 == 1
    IntOp $2 ${SF_SELECTED} | ${SF_RO}
    SectionSetFlags ${COMPONENT} $2
  ${ElseIf} $0 == 0
    SectionSetFlags ${COMPONENT} 0
  ${EndIf}
!macroend

; An update updates every component already installed, or it would leave an older Veyrant.clap beside
; newer bundles: those are ticked and cannot be unticked (to remove one, uninstall). One that the
; user left out stays out, silently too. With no record, all three are ticked.
Function ChooseAsInstalled
  StrCpy $1 "$PROGRAMFILES64\Tolvane\Veyrant\${RECORD}"
  ${IfNot} ${FileExists} "$1"
    Return
  ${EndIf}
  !insertmacro InstalledByRecord veyrant files "Veyrant.vst3\Contents\x86_64-win\Veyrant.vst3" "Veyrant.vst3\Contents\Resources\moduleinfo.json"
  !insertmacro ChooseByRecord ${SecVeyrant}
  !insertmacro InstalledByRecord audiothru files "Veyrant Audio Thru.vst3\Contents\x86_64-win\Veyrant Audio Thru.vst3" "Veyrant Audio Thru.vst3\Contents\Resources\moduleinfo.json"
  !insertmacro ChooseByRecord ${SecAudioThru}
  !insertmacro InstalledByRecord clap clap "Veyrant.clap" "Veyrant.clap"
  !insertmacro ChooseByRecord ${SecClap}
  ; A record that leaves all three out installs nothing: it goes as no record does.
  ${IfNot} ${SectionIsSelected} ${SecVeyrant}
  ${AndIfNot} ${SectionIsSelected} ${SecAudioThru}
  ${AndIfNot} ${SectionIsSelected} ${SecClap}
    SectionSetFlags ${SecVeyrant} ${SF_SELECTED}
    SectionSetFlags ${SecAudioThru} ${SF_SELECTED}
    SectionSetFlags ${SecClap} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Installing none of the three would install nothing but the uninstaller: Install waits for a choice.
Function .onSelChange
  Push $0
  GetDlgItem $0 $HWNDPARENT 1
  ${If} ${SectionIsSelected} ${SecVeyrant}
  ${OrIf} ${SectionIsSelected} ${SecAudioThru}
  ${OrIf} ${SectionIsSelected} ${SecClap}
    EnableWindow $0 1
  ${Else}
    EnableWindow $0 0
  ${EndIf}
  Pop $0
FunctionEnd

; Counts in $1 a recorded file that is still in the earlier install's folder, $0.
!macro CountIfLeft FILE
  ReadINIStr $2 "$R8" files "${FILE}"
  ${If} $2 != ""
  ${AndIf} ${FileExists} "$0\${FILE}"
    IntOp $1 $1 + 1
  ${EndIf}
!macroend

; One install, one place: an install into another folder than the one an earlier install still has
; files in is refused, and says where that one is.
Function RefuseAnotherFolder
  ReadINIStr $0 "$R8" folder vst3
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    StrCpy $1 0
    !insertmacro CountIfLeft "Veyrant.vst3\Contents\x86_64-win\Veyrant.vst3"
    !insertmacro CountIfLeft "Veyrant.vst3\Contents\Resources\moduleinfo.json"
    !insertmacro CountIfLeft "Veyrant Audio Thru.vst3\Contents\x86_64-win\Veyrant Audio Thru.vst3"
    !insertmacro CountIfLeft "Veyrant Audio Thru.vst3\Contents\Resources\moduleinfo.json"
    ${If} $1 > 0
      MessageBox MB_OK|MB_ICONSTOP "Veyrant is installed in $0.$\n$\nTo install it in $INSTDIR instead, uninstall it first." /SD IDOK
      DetailPrint "Veyrant is installed in $0. Nothing was changed."
      SetErrorLevel ${INSTALLED_ELSEWHERE}
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; Moves aside, all or none, the files of the chosen bundles that the new ones replace: a host may
; have a module loaded, and a program may hold a file open, which then cannot be moved at all.
Function MoveAsideWhatIsReplaced
  retry:
  StrCpy $R7 ""
  ${If} ${SectionIsSelected} ${SecVeyrant}
    !insertmacro MoveAsideIfThere "$INSTDIR\Veyrant.vst3\Contents\x86_64-win\Veyrant.vst3"
    !insertmacro MoveAsideIfThere "$INSTDIR\Veyrant.vst3\Contents\Resources\moduleinfo.json"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecAudioThru}
    !insertmacro MoveAsideIfThere "$INSTDIR\Veyrant Audio Thru.vst3\Contents\x86_64-win\Veyrant Audio Thru.vst3"
    !insertmacro MoveAsideIfThere "$INSTDIR\Veyrant Audio Thru.vst3\Contents\Resources\moduleinfo.json"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecClap}
    !insertmacro MoveAsideIfThere "$ClapDir\Veyrant.clap"
  ${EndIf}
  ${If} $R7 != ""
    Call MoveBack
    !insertmacro StopOrRetry "" "$R7" "replaced" "leave Veyrant as it was" retry
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  InitPluginsDir
  StrCpy $Moved "$PLUGINSDIR\moved.ini"
  StrCpy $MovedCount 0
  StrCpy $NextAside 1
  StrCpy $FinishText "$(MUI_UNTEXT_FINISH_SUBTITLE)"
FunctionEnd

; Puts 1 on the stack when a folder of the bundle named on the stack is a link: the bundle is the
; user's then, and left whole.
Function un.BundleHasLink
  Exch $0
  Push $1
  Push $2
  StrCpy $2 0
  !insertmacro IsLink "$R9\$0.vst3" $1
  ${IfThen} $1 == 1 ${|} StrCpy $2 1 ${|}
  !insertmacro IsLink "$R9\$0.vst3\Contents" $1
  ${IfThen} $1 == 1 ${|} StrCpy $2 1 ${|}
  !insertmacro IsLink "$R9\$0.vst3\Contents\x86_64-win" $1
  ${IfThen} $1 == 1 ${|} StrCpy $2 1 ${|}
  !insertmacro IsLink "$R9\$0.vst3\Contents\Resources" $1
  ${IfThen} $1 == 1 ${|} StrCpy $2 1 ${|}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Moves a recorded file of a bundle aside when it is still the one installed, unless a file before
; it could not be ($R7 names that one).
!macro MoveAsideIfUnchanged BUNDLE FILE
  Push "${BUNDLE}"
  Call un.BundleHasLink
  Pop $0
  ReadINIStr $1 "$R8" files "${BUNDLE}.vst3\Contents\${FILE}"
  ${If} $R7 == ""
  ${AndIf} $0 == 0
  ${AndIf} $1 != ""
  ${AndIf} ${FileExists} "$R9\${BUNDLE}.vst3\Contents\${FILE}"
    GetFileTime "$R9\${BUNDLE}.vst3\Contents\${FILE}" $2 $3
    ${If} "$2 $3" == $1
      Push "$R9\${BUNDLE}.vst3\Contents\${FILE}"
      Call un.MoveAside
      ${IfThen} ${Errors} ${|} StrCpy $R7 "$R9\${BUNDLE}.vst3\Contents\${FILE}" ${|}
    ${EndIf}
  ${EndIf}
!macroend

; Moves the recorded CLAP module, in the folder $R5, aside when it is still the one installed and
; no link, unless a file before it could not be ($R7 names that one).
!macro MoveAsideClapIfUnchanged
  ReadINIStr $1 "$R8" clap "Veyrant.clap"
  ${If} $R7 == ""
  ${AndIf} $R5 != ""
  ${AndIf} $1 != ""
  ${AndIf} ${FileExists} "$R5\Veyrant.clap"
    !insertmacro IsLink "$R5\Veyrant.clap" $0
    GetFileTime "$R5\Veyrant.clap" $2 $3
    ${If} $0 == 0
    ${AndIf} "$2 $3" == $1
      Push "$R5\Veyrant.clap"
      Call un.MoveAside
      ${IfThen} ${Errors} ${|} StrCpy $R7 "$R5\Veyrant.clap" ${|}
    ${EndIf}
  ${EndIf}
!macroend

; Moves aside, all or none, the recorded files that are still the ones installed.
Function un.MoveAsideWhatIsRemoved
  retry:
  StrCpy $R7 ""
  !insertmacro MoveAsideIfUnchanged "Veyrant" "x86_64-win\Veyrant.vst3"
  !insertmacro MoveAsideIfUnchanged "Veyrant" "Resources\moduleinfo.json"
  !insertmacro MoveAsideIfUnchanged "Veyrant Audio Thru" "x86_64-win\Veyrant Audio Thru.vst3"
  !insertmacro MoveAsideIfUnchanged "Veyrant Audio Thru" "Resources\moduleinfo.json"
  !insertmacro MoveAsideClapIfUnchanged
  ${If} $R7 != ""
    Call un.MoveBack
    !insertmacro StopOrRetry "un." "$R7" "removed" "leave Veyrant installed" retry
  ${EndIf}
FunctionEnd

; Forgets a recorded file of a bundle, saying so when it is left because it changed since.
!macro ForgetFile BUNDLE FILE
  ReadINIStr $1 "$R8" files "${BUNDLE}.vst3\Contents\${FILE}"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$R9\${BUNDLE}.vst3\Contents\${FILE}"
    DetailPrint "Left $R9\${BUNDLE}.vst3\Contents\${FILE}, which changed since it was installed"
  ${EndIf}
  DeleteINIStr "$R8" files "${BUNDLE}.vst3\Contents\${FILE}"
!macroend

; Once its files are gone, forgets a bundle and removes its folders left empty; leaves a bundle that
; holds a link whole, and says so.
!macro ForgetBundle BUNDLE
  Push "${BUNDLE}"
  Call un.BundleHasLink
  Pop $0
  ${If} $0 == 1
    ReadINIStr $1 "$R8" files "${BUNDLE}.vst3\Contents\x86_64-win\${BUNDLE}.vst3"
    ReadINIStr $2 "$R8" files "${BUNDLE}.vst3\Contents\Resources\moduleinfo.json"
    ${If} "$1$2" != ""
      DetailPrint "Left $R9\${BUNDLE}.vst3 and all it holds: a folder of it is a link to another folder"
    ${EndIf}
    DeleteINIStr "$R8" files "${BUNDLE}.vst3\Contents\x86_64-win\${BUNDLE}.vst3"
    DeleteINIStr "$R8" files "${BUNDLE}.vst3\Contents\Resources\moduleinfo.json"
  ${Else}
    !insertmacro ForgetFile "${BUNDLE}" "x86_64-win\${BUNDLE}.vst3"
    !insertmacro ForgetFile "${BUNDLE}" "Resources\moduleinfo.json"
    RMDir "$R9\${BUNDLE}.vst3\Contents\x86_64-win"
    RMDir "$R9\${BUNDLE}.vst3\Contents\Resources"
    RMDir "$R9\${BUNDLE}.vst3\Contents"
    RMDir "$R9\${BUNDLE}.vst3"
  ${EndIf}
!macroend

; Once its file is gone, forgets the CLAP module, saying so when it is left because it changed since
; or is a link, and removes the folders the installer made for it that are left empty.
!macro ForgetClap
  ReadINIStr $1 "$R8" clap "Veyrant.clap"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$R5\Veyrant.clap"
    DetailPrint "Left $R5\Veyrant.clap, which changed since it was installed or is a link"
  ${EndIf}
  DeleteINIStr "$R8" clap "Veyrant.clap"
  Push "$R5"
  Call un.RemoveMadeFolders
!macroend

; Removes the folder on the stack and those above it, as long as each is one the installer made,
; empty and no link.
Function un.RemoveMadeFolders
  Exch $0
  Push $1
  ${Do}
    ReadINIStr $1 "$R8" made "$0"
    ${IfThen} $1 != 1 ${|} ${ExitDo} ${|}
    !insertmacro IsLink "$0" $1
    ${If} $1 == 1
      DetailPrint "Left $0: it is a link to another folder"
      ${ExitDo}
    ${EndIf}
    RMDir "$0"
    ${IfThen} ${FileExists} "$0\*.*" ${|} ${ExitDo} ${|}
    DeleteINIStr "$R8" made "$0"
    ${GetParent} "$0" $0
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; Removes what the record holds that is still as installed, all or none; what a host has loaded
; goes at the next restart, and the record, the entry (marked so) and the uninstaller stay until
; then, when Windows runs the uninstaller once more to finish.
Section "Uninstall"
  StrCpy $R8 "$INSTDIR\${RECORD}"
  ReadINIStr $R9 "$R8" folder vst3
  ReadINIStr $R5 "$R8" folder clap
  ${If} $R9 != ""
    Call un.MoveAsideWhatIsRemoved
    Call un.DropMoved
  ${EndIf}
  Call un.RetryPending
  Pop $R6
  ${If} $R9 != ""
    !insertmacro ForgetBundle "Veyrant"
    !insertmacro ForgetBundle "Veyrant Audio Thru"
    Push "$R9"
    Call un.RemoveMadeFolders
  ${EndIf}
  ${If} $R5 != ""
    !insertmacro ForgetClap
  ${EndIf}

  ${If} $R6 > 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Veyrant (restart Windows to finish removing it)"
    WriteRegStr HKLM "${RUN_ONCE_KEY}" "Veyrant" '"$INSTDIR\${UNINSTALLER}" /S'
    StrCpy $FinishText "Veyrant is removed. A host that has it open keeps it until you restart the host; Windows removes the rest at its next restart."
    DetailPrint "A host still has Veyrant loaded: Windows removes what is left of it at its next restart, and this uninstaller then finishes."
    ; Nothing is installed but what the restart removes: the next install chooses afresh.
    DeleteINISec "$R8" components
    SetErrorLevel ${RESTART_PENDING}
  ${Else}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegValue HKLM "${RUN_ONCE_KEY}" "Veyrant"
    Delete "$R8"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    ; Run in place (_?=), as a deployment tool runs it to wait for its exit code, the uninstaller
    ; cannot delete the file it runs from, which then stays in its folder.
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."
  ${EndIf}
SectionEnd

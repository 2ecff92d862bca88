; Parchway's installer for Windows: a per-user install that needs no administrator, into the
; user's programs folder, with a Start menu entry, an entry in the installed programs list and an
; uninstaller that keeps the user's books unless asked. Built by the Windows tree's
; parchway_setup target:
;   makensis -WX -DVERSION=0.1.0 -DSTAGE=<folder of the files> -DICON=<.ico> -DOUTFILE=<.exe> parchway.nsi
; STAGE holds parchway.exe, parchway.html, LICENSE.txt, third-party-notices.txt and, in builds
; with the WebView2 SDK, WebView2Loader.dll.

!ifndef VERSION | STAGE | ICON | OUTFILE
  !error "give VERSION, STAGE, ICON and OUTFILE with -D"
!endif

; parchway.exe is 64-bit only, and so is an installer built for amd64: 32-bit Windows refuses to
; start it before it could get anything wrong.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!addincludedir "${__FILEDIR__}"
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include webview2.nsh
!include folders.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Parchway"
!define DEFAULT_FOLDER "$LOCALAPPDATA\Programs\Parchway"
!define SHORTCUT "$SMPROGRAMS\Parchway.lnk"

; Shown when a program file cannot be replaced, almost always because Parchway is running.
!define RUNNING_TEXT "Parchway is running, or one of its files cannot be replaced:$\r$\n$INSTDIR\parchway.exe$\r$\n$\r$\nClose Parchway, then click Retry."

Name "Parchway"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_FOLDER}"
BrandingText "Parchway ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Parchway"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "FileDescription" "Parchway ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "Parchway"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 The Parchway developers, Apache License 2.0"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The same words for any other file that cannot be written: Retry, Abort or (where allowed) Ignore.
FileErrorText "Cannot write the file:$\r$\n$0$\r$\n$\r$\nIf Parchway is running, close it, then click Retry." "Cannot write the file:$\r$\n$0$\r$\n$\r$\nIf Parchway is running, close it, then click Retry."

!insertmacro PARCHWAY_FOLDER_RULE ""
!insertmacro PARCHWAY_FOLDER_RULE "un."

; Waits until parchway.exe in $INSTDIR can be written, which Windows refuses while it runs. In a
; silent run nobody can close it, so the run stops with an error instead.
!macro PARCHWAY_WAIT_FOR_CLOSE UN
Function ${UN}WaitForClose
  Push $0
  retry:
  IfFileExists "$INSTDIR\parchway.exe" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\parchway.exe" a
  IfErrors busy
  FileClose $0
  Goto done
  busy:
  DetailPrint "Parchway is running, or $INSTDIR\parchway.exe cannot be replaced."
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Abort
  done:
  Pop $0
FunctionEnd
!macroend
!insertmacro PARCHWAY_WAIT_FOR_CLOSE ""
!insertmacro PARCHWAY_WAIT_FOR_CLOSE "un."

Function .onInit
  ; Upgrades go where the installed copy is, unless /D named another folder. A remembered folder
  ; that breaks the rule was not written by this installer and is passed over.
  ${If} $INSTDIR == "${DEFAULT_FOLDER}"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      Push $0
      Call FolderIsSafe
      Pop $1
      ${If} $1 == "1"
        StrCpy $INSTDIR $0
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 == "1"
      MessageBox MB_YESNO|MB_ICONQUESTION "Parchway $0 is installed, which is newer than this version, ${VERSION}.$\r$\n$\r$\nReplace it with Parchway ${VERSION}?" /SD IDYES IDYES keep
      Quit
    ${EndIf}
  ${EndIf}
  keep:
FunctionEnd

Function .onVerifyInstDir
  Push $INSTDIR
  Call FolderIsSafe
  Pop $0
  ${If} $0 != "1"
    Abort
  ${EndIf}
FunctionEnd

Section "Parchway" SecProgram
  SectionIn RO
  SetShellVarContext current

  ; A silent install does not pass the directory page's check.
  Push $INSTDIR
  Call FolderIsSafe
  Pop $0
  ${If} $0 != "1"
    MessageBox MB_OK|MB_ICONSTOP "Parchway needs a folder of its own and cannot be installed into:$\r$\n$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  Call WaitForClose
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}/parchway.exe"
  File "${STAGE}/parchway.html"
  File "${STAGE}/LICENSE.txt"
  File "${STAGE}/third-party-notices.txt"
!if /FileExists "${STAGE}/WebView2Loader.dll"
  File "${STAGE}/WebView2Loader.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\parchway.exe" "" "$INSTDIR\parchway.exe" 0 SW_SHOWNORMAL "" "Read and listen to your books"

  ; One entry whatever the number of installs over it: the key's name is fixed.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Parchway"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Parchway"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\parchway.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Parchway installs without the runtime but cannot open its window without it.
  !insertmacro WEBVIEW2_VERSION $0
  ${If} $0 == ""
    DetailPrint "${WEBVIEW2_MISSING_LINE}"
    MessageBox MB_OK|MB_ICONINFORMATION "${WEBVIEW2_MISSING_TEXT}" /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  ${EndIf}
SectionEnd

; The uninstaller. The user's books and settings live apart from the program, where Parchway
; keeps them: %LOCALAPPDATA%\Parchway. They stay unless the user ticks the box or passes
; /REMOVEDATA.

Var RemoveData
Var DataFolder
Var DataBox

Function un.onInit
  SetShellVarContext current
  Push $INSTDIR
  Call un.FolderIsSafe
  Pop $0
  ${If} $0 != "1"
  ${OrIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    MessageBox MB_OK|MB_ICONSTOP "This folder does not hold an installed Parchway, so nothing is removed from it:$\r$\n$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; The folder Parchway itself takes: LOCALAPPDATA from the environment, as the program reads it.
  ReadEnvStr $0 LOCALAPPDATA
  ${If} $0 == ""
    StrCpy $0 $LOCALAPPDATA
  ${EndIf}
  ${If} $0 == ""
    StrCpy $DataFolder ""
  ${Else}
    StrCpy $DataFolder "$0\Parchway"
  ${EndIf}

  StrCpy $RemoveData "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData "1"
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Uninstall Parchway" "Remove Parchway from this computer."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 36u "Parchway will be removed from:$\r$\n$INSTDIR$\r$\n$\r$\nYour books and settings are kept, so that they are still there if you install Parchway again."
  Pop $0
  ${NSD_CreateCheckbox} 0 48u 100% 12u "Also remove my books and settings"
  Pop $DataBox
  ${If} $RemoveData == "1"
    ${NSD_Check} $DataBox
  ${EndIf}
  ${NSD_CreateLabel} 12u 62u -12u 30u "This deletes the folder $DataFolder with your shelf, reading positions and settings. It cannot be undone."
  Pop $0
  ${If} $DataFolder == ""
    EnableWindow $DataBox 0
  ${EndIf}
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $DataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData "1"
  ${Else}
    StrCpy $RemoveData "0"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitForClose

  ; Only the files the installer put here, and the self-test's report, are deleted by name: the
  ; folder goes only if nothing else is left in it.
  Delete "$INSTDIR\parchway.exe"
  Delete "$INSTDIR\parchway.html"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\third-party-notices.txt"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\parchway-selftest.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The entry and shortcut are another copy's when the entry names another folder.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  ${If} $RemoveData == "1"
  ${AndIf} $DataFolder != ""
    DetailPrint "Removing your books and settings: $DataFolder"
    RMDir /r "$DataFolder"
  ${EndIf}
SectionEnd

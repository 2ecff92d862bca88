; Runs the installer's own rules on the test's cases, so that a table of cases costs one start of
; Wine rather than one install each:
;   installer-probe.exe /WEBVIEW2 /OUT=<file>         the WebView2 Runtime's version, "" when absent
;   installer-probe.exe /FOLDERS=<file> /OUT=<file>   "<verdict> <folder>" for each line given
!ifndef OUTFILE | SCRIPTS
  !error "give OUTFILE and SCRIPTS with -D"
!endif

Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
Name "Parchway installer probe"
OutFile "${OUTFILE}"

!addincludedir "${SCRIPTS}"
!include LogicLib.nsh
!include FileFunc.nsh
!include webview2.nsh
!include folders.nsh

!insertmacro PARCHWAY_FOLDER_RULE ""

Section
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/OUT=" $R1
  ${If} ${Errors}
    SetErrorLevel 3
    Quit
  ${EndIf}
  FileOpen $R9 $R1 w

  ClearErrors
  ${GetOptions} $R0 "/WEBVIEW2" $R2
  ${IfNot} ${Errors}
    !insertmacro WEBVIEW2_VERSION $0
    FileWrite $R9 "$0"
  ${EndIf}

  ClearErrors
  ${GetOptions} $R0 "/FOLDERS=" $R2
  ${IfNot} ${Errors}
    FileOpen $R8 $R2 r
    ${Do}
      ClearErrors
      FileRead $R8 $0
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ; Without its line end.
      ${Do}
        StrCpy $1 $0 1 -1
        ${If} $1 != "$\n"
        ${AndIf} $1 != "$\r"
          ${Break}
        ${EndIf}
        StrCpy $0 $0 -1
      ${Loop}
      Push $0
      Call FolderIsSafe
      Pop $1
      FileWrite $R9 "$1 $0$\r$\n"
    ${Loop}
    FileClose $R8
  ${EndIf}

  FileClose $R9
SectionEnd

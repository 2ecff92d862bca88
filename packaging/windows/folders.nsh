; The one rule for which folders Parchway's program files may go into, and so which folder its
; uninstaller may delete them from: a folder of its own, never a drive's or share's root and never
; one of the user's or Windows's wide folders. The uninstaller deletes only the files it knows by
; name, but a LICENSE.txt or uninstall.exe in a wide folder is likely someone else's, so it
; refuses such a folder outright. A tampered InstallLocation or _?= can name any of them.

; Defines Function ${UN}FolderIsSafe: pops a folder, pushes "1" when Parchway may use it and "0"
; otherwise. Needs LogicLib.
!macro PARCHWAY_FOLDER_RULE UN
Function ${UN}FolderIsSafe
  Exch $0 ; the folder, then the verdict
  Push $1
  Push $2
  Push $3
  Push $4

  ; Trailing backslashes name the same folder.
  ${Do}
    StrCpy $1 $0 1 -1
    ${If} $1 != "\"
    ${OrIf} $0 == ""
      ${Break}
    ${EndIf}
    StrCpy $0 $0 -1
  ${Loop}

  StrLen $4 $0
  StrCpy $1 $0 2
  ${If} $1 == "\\"
    ; \\server\share\folder: at least two more backslashes after the leading two.
    StrCpy $2 0
    StrCpy $1 2
    ${DoWhile} $1 < $4
      StrCpy $3 $0 1 $1
      ${If} $3 == "\"
        IntOp $2 $2 + 1
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    ${If} $2 >= 2
      StrCpy $3 "1"
    ${Else}
      StrCpy $3 "0"
    ${EndIf}
  ${Else}
    ; C:\folder: a drive letter, a colon and a backslash, then a name.
    StrCpy $1 $0 1 1
    StrCpy $2 $0 1 2
    ${If} $1 == ":"
    ${AndIf} $2 == "\"
    ${AndIf} $4 >= 4
      StrCpy $3 "1"
    ${Else}
      StrCpy $3 "0"
    ${EndIf}
  ${EndIf}

  ; Comparisons with == ignore case, as Windows does for names.
  ${If} $3 == "1"
    ${If} $0 == $WINDIR
    ${OrIf} $0 == $SYSDIR
    ${OrIf} $0 == $PROGRAMFILES
    ${OrIf} $0 == $PROGRAMFILES64
    ${OrIf} $0 == $PROFILE
    ${OrIf} $0 == $DESKTOP
    ${OrIf} $0 == $DOCUMENTS
    ${OrIf} $0 == $APPDATA
    ${OrIf} $0 == $LOCALAPPDATA
    ${OrIf} $0 == "$LOCALAPPDATA\Programs"
    ${OrIf} $0 == $TEMP
    ${OrIf} $0 == $STARTMENU
    ${OrIf} $0 == $SMPROGRAMS
      StrCpy $3 "0"
    ${EndIf}
  ${EndIf}

  StrCpy $0 $3
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Whether the Microsoft Edge WebView2 Runtime, which draws Parchway's window, is on this computer.
; The Evergreen runtime records its version as "pv" under its EdgeUpdate client key: in the 32-bit
; view of HKLM for a machine-wide install on 64-bit Windows, in the native view on 32-bit
; Windows, and in HKCU for a per-user install. An uninstalled runtime may leave the key behind
; with "" or "0.0.0.0" in it.

!define WEBVIEW2_CLIENT_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

; The message box of an interactive install and the details line of a silent one.
!define WEBVIEW2_MISSING_TEXT "Parchway shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nBefore you start Parchway, install the Evergreen WebView2 Runtime, free from Microsoft:$\r$\n${WEBVIEW2_DOWNLOAD_URL}$\r$\n$\r$\nThe installation of Parchway goes on now."
!define WEBVIEW2_MISSING_LINE "Microsoft Edge WebView2 Runtime not found: Parchway needs it to show its window. Install it from ${WEBVIEW2_DOWNLOAD_URL}"

; Sets OUT to the runtime's version, or to "" when no runtime is installed. Built for the 64-bit
; installer, whose registry reads are not redirected: the 32-bit view is named outright.
!macro WEBVIEW2_VERSION OUT
  ReadRegStr ${OUT} HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${If} ${OUT} == ""
  ${OrIf} ${OUT} == "0.0.0.0"
    ReadRegStr ${OUT} HKLM "SOFTWARE\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} ${OUT} == ""
  ${OrIf} ${OUT} == "0.0.0.0"
    ReadRegStr ${OUT} HKCU "Software\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} ${OUT} == "0.0.0.0"
    StrCpy ${OUT} ""
  ${EndIf}
!macroend

# The installer's files as they are installed, in one folder:
#   cmake -DEXE=... -DPAGE=... -DLICENSE=... -DNOTICES=... -DSTRIP=... -DOUT=...
#         [-DLOADER=WebView2Loader.dll -DLOADER_LICENSE=its LICENSE.txt] -P stage.cmake
# parchway.exe without its debug information, which only the build tree needs, and the two texts
# with Windows line ends for Notepad and the licence page of the installer.
foreach(var EXE PAGE LICENSE NOTICES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUT}")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-all -o "${OUT}/parchway.exe" "${EXE}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${EXE}")
  endif()
else()
  file(COPY_FILE "${EXE}" "${OUT}/parchway.exe")
endif()
file(COPY_FILE "${PAGE}" "${OUT}/parchway.html")
file(READ "${NOTICES}" notices)
if(LOADER)
  # Microsoft's loader as it came in the SDK: it is signed, so it is never stripped.
  file(COPY_FILE "${LOADER}" "${OUT}/WebView2Loader.dll")
  file(READ "${LOADER_LICENSE}" loader_license)
  string(APPEND notices "\n\n"
    "Microsoft Edge WebView2 loader (WebView2Loader.dll), from the Microsoft.Web.WebView2 SDK\n"
    "-----------------------------------------------------------------------------------------\n\n"
    "${loader_license}")
endif()
file(WRITE "${OUT}/third-party-notices.in" "${notices}")

foreach(pair "${LICENSE}|LICENSE.txt" "${OUT}/third-party-notices.in|third-party-notices.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}/${to}" "${text}")
endforeach()
file(REMOVE "${OUT}/third-party-notices.in")

# parchway.exe --selftest started under Wine from a folder whose name lies outside every ANSI code
# page (Greek and Japanese letters): the page beside it must be found through that folder and the
# report written there. (Its start without the switch is tests/webview2's, where a message box
# must be answered.)
#   cmake -DEXE=... -DEMULATOR=... -DWORK=... -P windows_exe_run.cmake
foreach(var EXE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(folder "${WORK}/Βιβλία 本棚")
file(REMOVE_RECURSE "${WORK}" "${WORK}.expected")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${EXE}" "${folder}/parchway.exe")
# The loader that the window host links, when the build has it, lies beside the executable.
get_filename_component(exe_dir "${EXE}" DIRECTORY)
if(EXISTS "${exe_dir}/WebView2Loader.dll")
  file(COPY_FILE "${exe_dir}/WebView2Loader.dll" "${folder}/WebView2Loader.dll")
endif()
string(REPEAT "p" 100001 page)
file(WRITE "${folder}/parchway.html" "${page}")

# The self-test: the page through the non-ANSI folder; the speech checks fail, as no service is
# reachable from the tests (the speech client under Wine has tests of its own).
execute_process(COMMAND ${EMULATOR} "${folder}/parchway.exe" "Οδύσσεια.epub" --selftest
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
# Standard output is in text mode on Windows: each line ends in CR LF there.
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "--selftest: status ${status}\nout: ${out}\nerr: ${err}")
endif()
foreach(line
    "\\[pass\\] bundled page is present  -> [A-Z]:\\\\[^\n]*\\\\Βιβλία 本棚\\\\parchway\\.html\n"
    "\\[pass\\] bundled page looks complete  -> 100001 bytes\n"
    "\\[FAIL\\] voice list reached the service  -> [^\n]+\n"
    "\\[FAIL\\] speech came back as audio  -> [^\n]+\n"
    "\\[FAIL\\] word timings came back\n\nSOMETHING FAILED\n\n$")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "--selftest output lacks /${line}/:\n${out}\nerr: ${err}")
  endif()
endforeach()

# The report beside the executable, with Windows line ends.
if(NOT EXISTS "${folder}/parchway-selftest.txt")
  message(FATAL_ERROR "no report in ${folder}")
endif()
string(REPLACE "\n" "\r\n" expected "${out}")
string(REGEX REPLACE "\r\n$" "" expected "${expected}")
file(WRITE "${WORK}/expected.txt" "${expected}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
  "${folder}/parchway-selftest.txt" "${WORK}/expected.txt" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the report file is not the output with Windows line ends: see ${WORK}")
endif()
file(REMOVE_RECURSE "${WORK}")

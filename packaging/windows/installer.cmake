# The installer, parchway-setup-<version>.exe at the top of the build tree, made with NSIS from
# parchway.nsi out of a folder that holds the files as they are installed. Included by the
# Windows tree once parchway and its page are defined.
find_program(PARCHWAY_MAKENSIS makensis REQUIRED)

set(PARCHWAY_SETUP_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})
set(PARCHWAY_SETUP_ICON ${PARCHWAY_ROOT}/packaging/parchway.ico)
set(PARCHWAY_SETUP_STAGE ${CMAKE_CURRENT_BINARY_DIR}/setup-stage)
set(PARCHWAY_SETUP_SOURCES ${PARCHWAY_SETUP_SCRIPTS}/parchway.nsi
  ${PARCHWAY_SETUP_SCRIPTS}/webview2.nsh ${PARCHWAY_SETUP_SCRIPTS}/folders.nsh)
set(PARCHWAY_SETUP_FILES parchway.exe parchway.html LICENSE.txt third-party-notices.txt)
# Microsoft's WebView2 loader goes beside parchway.exe, with its licence among the notices.
set(loader_arguments)
if(PARCHWAY_WEBVIEW2_LOADER)
  list(APPEND PARCHWAY_SETUP_FILES WebView2Loader.dll)
  get_filename_component(sdk_root ${PARCHWAY_WEBVIEW2_LOADER}/../../../.. ABSOLUTE)
  set(loader_arguments -DLOADER=${PARCHWAY_WEBVIEW2_LOADER} -DLOADER_LICENSE=${sdk_root}/LICENSE.txt)
endif()
list(TRANSFORM PARCHWAY_SETUP_FILES PREPEND ${PARCHWAY_SETUP_STAGE}/ OUTPUT_VARIABLE staged)

add_custom_command(
  OUTPUT ${staged}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:parchway>
    -DPAGE=$<TARGET_FILE_DIR:parchway>/parchway.html
    -DLICENSE=${PARCHWAY_ROOT}/LICENSE
    -DNOTICES=${PARCHWAY_SETUP_SCRIPTS}/third-party-notices.txt
    -DSTRIP=${CMAKE_STRIP} -DOUT=${PARCHWAY_SETUP_STAGE} ${loader_arguments}
    -P ${PARCHWAY_SETUP_SCRIPTS}/stage.cmake
  DEPENDS parchway parchway_page $<TARGET_FILE_DIR:parchway>/parchway.html
    ${PARCHWAY_ROOT}/LICENSE ${PARCHWAY_SETUP_SCRIPTS}/third-party-notices.txt
    ${PARCHWAY_SETUP_SCRIPTS}/stage.cmake ${PARCHWAY_WEBVIEW2_LOADER}
  COMMENT "Gathering the installer's files"
  VERBATIM)

# Builds an installer of the staged files: parchway_setup_command(<variable> <version> <output>).
function(parchway_setup_command out version output)
  set(${out} ${PARCHWAY_MAKENSIS} -V2 -WX -DVERSION=${version} -DSTAGE=${PARCHWAY_SETUP_STAGE}
    -DICON=${PARCHWAY_SETUP_ICON} -DOUTFILE=${output} ${PARCHWAY_SETUP_SCRIPTS}/parchway.nsi
    PARENT_SCOPE)
endfunction()

set(PARCHWAY_SETUP ${CMAKE_BINARY_DIR}/parchway-setup-${PROJECT_VERSION}.exe)
parchway_setup_command(setup_command ${PROJECT_VERSION} ${PARCHWAY_SETUP})
add_custom_command(
  OUTPUT ${PARCHWAY_SETUP}
  COMMAND ${setup_command}
  DEPENDS ${staged} ${PARCHWAY_SETUP_SOURCES} ${PARCHWAY_SETUP_ICON}
  COMMENT "Building the installer parchway-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(parchway_setup ALL DEPENDS ${PARCHWAY_SETUP})

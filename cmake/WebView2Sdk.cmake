# Microsoft's WebView2 SDK for the Windows build, fetched from NuGet with `dotnet restore` of
# cmake/webview2/webview2-sdk.csproj into the build folder at configure time (its files are
# never committed). Defines, when it is at hand:
#   parchway_webview2_sdk        INTERFACE target: the official headers and the loader's import
#                                library
#   PARCHWAY_WEBVIEW2_LOADER     the x64 WebView2Loader.dll, to lie beside the executables
# Without `dotnet`, or when the restore fails, it says so in one line and the rest builds.
set(PARCHWAY_WEBVIEW2_VERSION 1.0.4314.35)
set(sdk_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
set(package ${sdk_dir}/packages/microsoft.web.webview2/${PARCHWAY_WEBVIEW2_VERSION})

if(NOT EXISTS ${package}/build/native/include/WebView2.h)
  find_program(PARCHWAY_DOTNET dotnet)
  if(NOT PARCHWAY_DOTNET)
    message(STATUS "WebView2 SDK: no dotnet on this machine to fetch it: the window host is not built")
    return()
  endif()
  # The project is restored from a copy, so that the restore's own files stay out of the sources.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/webview2-sdk.csproj ${sdk_dir}/webview2-sdk.csproj
    COPYONLY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
      DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
      ${PARCHWAY_DOTNET} restore ${sdk_dir}/webview2-sdk.csproj --packages ${sdk_dir}/packages
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 180)
  if(NOT status EQUAL 0 OR NOT EXISTS ${package}/build/native/include/WebView2.h)
    string(REGEX REPLACE "\n+" " " out "${out}")
    message(STATUS "WebView2 SDK: the restore of Microsoft.Web.WebView2 ${PARCHWAY_WEBVIEW2_VERSION} failed (${status}): the window host is not built. ${out}")
    return()
  endif()
endif()

add_library(parchway_webview2_sdk INTERFACE)
# The SDK's headers are Microsoft's: their warnings are not ours to fix.
target_include_directories(parchway_webview2_sdk SYSTEM INTERFACE
  ${package}/build/native/include ${CMAKE_CURRENT_LIST_DIR}/webview2)
target_link_libraries(parchway_webview2_sdk INTERFACE
  ${package}/build/native/x64/WebView2Loader.dll.lib)
set(PARCHWAY_WEBVIEW2_LOADER ${package}/runtimes/win-x64/native/WebView2Loader.dll)
message(STATUS "WebView2 SDK: Microsoft.Web.WebView2 ${PARCHWAY_WEBVIEW2_VERSION}")

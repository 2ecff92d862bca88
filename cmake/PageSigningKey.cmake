# The key that signs the page. Whoever publishes Parchway keeps an Ed25519 private key (PEM) of
# their own outside the repository and names it here; the page build signs parchway.html with
# it and the program carries its public half, with which it checks every copy of the page.
set(PARCHWAY_PAGE_SIGNING_KEY "" CACHE FILEPATH
  "Ed25519 private key (PEM, outside the repository) that signs parchway.html; empty: pages are neither signed nor checked")

set(PARCHWAY_PAGE_PUBLIC_KEY "")
if(PARCHWAY_PAGE_SIGNING_KEY)
  get_filename_component(_key "${PARCHWAY_PAGE_SIGNING_KEY}" ABSOLUTE)
  if(NOT EXISTS "${_key}")
    message(FATAL_ERROR "PARCHWAY_PAGE_SIGNING_KEY: no file at ${_key}")
  endif()
  # A key in the source tree would end up in a commit sooner or later; a throwaway key that a
  # test run makes in the build folder is fine.
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${_key}" NORMALIZE _in_source)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_key}" NORMALIZE _in_build)
  if(_in_source AND NOT _in_build)
    message(FATAL_ERROR "PARCHWAY_PAGE_SIGNING_KEY: ${_key} lies in the source tree; keep the private key outside the repository")
  endif()
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  execute_process(COMMAND ${OPENSSL_EXECUTABLE} pkey -in "${_key}" -noout -text
    OUTPUT_VARIABLE _text ERROR_VARIABLE _error RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _text MATCHES "^ED25519 Private-Key")
    message(FATAL_ERROR "PARCHWAY_PAGE_SIGNING_KEY: ${_key} is not an Ed25519 private key in PEM form ${_error}")
  endif()
  execute_process(COMMAND ${OPENSSL_EXECUTABLE} pkey -in "${_key}" -pubout
    OUTPUT_VARIABLE PARCHWAY_PAGE_PUBLIC_KEY RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "PARCHWAY_PAGE_SIGNING_KEY: the public key of ${_key} could not be derived")
  endif()
  # A new key at the same path takes effect at the next build.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key}")
  set(PARCHWAY_PAGE_SIGNING_KEY_PATH "${_key}")
  message(STATUS "The page is signed with ${_key}; the program opens only pages signed with it")
else()
  message(STATUS "The page is not signed: no PARCHWAY_PAGE_SIGNING_KEY was given")
endif()

# The built-in root certificate list for wss (see tools/gen_root_certs.cmake).
set(NORV_ROOT_CERTS_DIR /usr/share/ca-certificates/mozilla CACHE PATH
  "Folder of PEM root certificates (one per .crt file) built into the program")
file(GLOB NORV_ROOT_CERT_FILES CONFIGURE_DEPENDS ${NORV_ROOT_CERTS_DIR}/*.crt)
if(NOT NORV_ROOT_CERT_FILES)
  message(FATAL_ERROR "No root certificates in ${NORV_ROOT_CERTS_DIR}: run tools/setup.sh (ca-certificates)")
endif()

set(NORV_ROOT_CERTS_CPP ${CMAKE_BINARY_DIR}/generated/root_certificates.cpp)
add_custom_command(
  OUTPUT ${NORV_ROOT_CERTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DCERT_DIR=${NORV_ROOT_CERTS_DIR} -DOUTPUT=${NORV_ROOT_CERTS_CPP}
          -P ${CMAKE_SOURCE_DIR}/tools/gen_root_certs.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_root_certs.cmake ${NORV_ROOT_CERT_FILES}
  COMMENT "Building the root certificate list"
  VERBATIM)
list(APPEND NORV_GENERATED_net ${NORV_ROOT_CERTS_CPP})

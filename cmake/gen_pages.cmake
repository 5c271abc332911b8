# The local pages of ui/, brotli-compressed into the binary with their script hashes.
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(SODIUM_GEN REQUIRED IMPORTED_TARGET libsodium)
add_executable(embed_pages ${CMAKE_SOURCE_DIR}/tools/embed_pages.cpp)
target_link_libraries(embed_pages PRIVATE PkgConfig::BROTLI_ENC PkgConfig::SODIUM_GEN)

file(GLOB NORV_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.html
  ${CMAKE_SOURCE_DIR}/ui/*.css ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.svg)
set(NORV_PAGES_CPP ${CMAKE_BINARY_DIR}/generated/pages_data.cpp)
add_custom_command(OUTPUT ${NORV_PAGES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_pages ${NORV_PAGES_CPP} ${NORV_UI_FILES}
  DEPENDS embed_pages ${NORV_UI_FILES}
  COMMENT "Embedding the local pages")
list(APPEND NORV_GENERATED_manifest ${NORV_PAGES_CPP})

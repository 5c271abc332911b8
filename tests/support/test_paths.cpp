/*
 * Hands out the three tree locations, built in here as compile-time macros.
 */
#include "test_paths.h"

namespace norv::testing {

std::string source_dir() { return NORV_SOURCE_DIR; }
std::string fixtures_dir() { return NORV_FIXTURES_DIR; }
std::string binary_dir() { return NORV_BINARY_DIR; }

}  // namespace norv::testing

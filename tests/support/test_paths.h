// Where the tests find the source tree and its fixtures. Only test_paths.cpp knows the
// absolute paths, so no other test file's compilation depends on where the tree lies and
// ccache hits across clones.
#pragma once

#include <string>

namespace norv::testing {

std::string source_dir();    // the source tree
std::string fixtures_dir();  // tests/fixtures in it
std::string binary_dir();    // the build tree

}  // namespace norv::testing

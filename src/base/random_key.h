// Keys nobody can guess: for the local server's key and the sign-in state.
#pragma once

#include <string>

namespace norv {

// 32 lowercase hexadecimal characters: two 64-bit values from the operating system's
// random generator, each written as 16 digits with leading zeros, the first one first.
std::string random_key();

}  // namespace norv

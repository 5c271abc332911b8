#include "base/random_key.h"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace norv {

std::string random_key() {
  // sodium_init is safe to call from any thread, any number of times.
  if (sodium_init() < 0) std::abort();  // no randomness at all: nothing secret can be made
  uint64_t values[2];
  randombytes_buf(values, sizeof values);
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(values[0]),
                static_cast<unsigned long long>(values[1]));
  return std::string(buf, 32);
}

}  // namespace norv

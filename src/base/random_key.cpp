#include "base/random_key.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace norv {
namespace {

uint64_t random_u64() {
  uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness at all: nothing secret can be made safely
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace

std::string random_key() {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(random_u64()),
                static_cast<unsigned long long>(random_u64()));
  return std::string(buf, 32);
}

}  // namespace norv

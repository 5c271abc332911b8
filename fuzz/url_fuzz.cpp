// The URL parser: a printed URL parses back to itself, with the same parts, and its
// origin is stable.
#include <cstdint>

#include "base/url.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = norv::Url::parse(fuzz_text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  auto again = norv::Url::parse(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->scheme() == url->scheme());
  FUZZ_CHECK(again->host() == url->host());
  FUZZ_CHECK(again->port() == url->port());
  FUZZ_CHECK(again->pathname() == url->pathname());
  FUZZ_CHECK(again->query() == url->query());
  FUZZ_CHECK(again->fragment() == url->fragment());
  FUZZ_CHECK(again->origin() == url->origin());
  // Resolving the printed form against the URL itself changes nothing either.
  auto relative = norv::Url::parse(href, &*url);
  FUZZ_CHECK(relative.ok() && relative->href() == href);
  return 0;
}

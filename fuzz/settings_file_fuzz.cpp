// desktop.json: whatever the reader accepts, writing it and reading it back gives the
// same record, and writing that again gives the same text.
#include <cstdint>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<norv::Config> config = norv::parse_config(fuzz_text(data, size));
  if (!config) return 0;
  const std::string text = norv::format_config(*config);
  std::optional<norv::Config> again = norv::parse_config(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *config);
  FUZZ_CHECK(norv::format_config(*again) == text);
  FUZZ_CHECK(!text.empty() && text.back() == '}');
  return 0;
}

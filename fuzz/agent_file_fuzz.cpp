// agent.json: whatever the reader accepts, writing it and reading it back gives the same
// record, and the written text never holds null.
#include <cstdint>

#include "agent/agent_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<norv::AgentFile> file = norv::parse_agent_file(fuzz_text(data, size));
  if (!file) return 0;
  const std::string text = norv::format_agent_file(*file);
  std::optional<norv::AgentFile> again = norv::parse_agent_file(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *file);
  FUZZ_CHECK(norv::format_agent_file(*again) == text);
  FUZZ_CHECK(text.find(": null") == std::string::npos);
  return 0;
}

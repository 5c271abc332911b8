// agent.json: whatever the reader accepts, writing it and reading it back gives the same
// record, and the written text holds no null anywhere.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "agent/agent_file.h"
#include "fuzz_check.h"

namespace {

bool has_null(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (value.is_structured())
    for (const auto& item : value) if (has_null(item)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<norv::AgentFile> file = norv::parse_agent_file(fuzz_text(data, size));
  if (!file) return 0;
  const std::string text = norv::format_agent_file(*file);
  std::optional<norv::AgentFile> again = norv::parse_agent_file(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *file);
  FUZZ_CHECK(norv::format_agent_file(*again) == text);
  FUZZ_CHECK(!has_null(nlohmann::json::parse(text)));
  return 0;
}

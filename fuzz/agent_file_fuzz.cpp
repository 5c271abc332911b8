// agent.json, both ways.
//   As text: whatever the reader accepts, writing it and reading it back gives the same
//   record, and the written text holds no null anywhere.
//   As a recipe: the bytes build a record; its written text must be exactly the
//   documented layout (keys, order, values), and reading that text, or a looser text of
//   the same record (keys in another order, unknown keys, null or missing for absent
//   values, other white space, \u escapes), must give every field back.
#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "agent/agent_file.h"
#include "fuzz_check.h"
#include "fuzz_record.h"

namespace {

using Ordered = nlohmann::ordered_json;

bool has_null(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (value.is_structured())
    for (const auto& item : value)
      if (has_null(item)) return true;
  return false;
}

void from_text(std::string_view input) {
  std::optional<norv::AgentFile> file = norv::parse_agent_file(input);
  if (!file) return;
  const std::string text = norv::format_agent_file(*file);
  std::optional<norv::AgentFile> again = norv::parse_agent_file(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *file);
  FUZZ_CHECK(norv::format_agent_file(*again) == text);
  FUZZ_CHECK(!has_null(nlohmann::json::parse(text)));
}

norv::AgentFile build_record(FuzzedDataProvider& in) {
  norv::AgentFile file;
  if (in.ConsumeBool()) file.server = fuzz_utf8(in);
  if (in.ConsumeBool()) file.token = fuzz_utf8(in);
  if (in.ConsumeBool()) file.device_id = fuzz_utf8(in);
  file.folders.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (norv::LentFolder& folder : file.folders) {
    folder.path = fuzz_utf8(in);
    folder.can_change = in.ConsumeBool();
  }
  file.screen.on = in.ConsumeBool();
  file.screen.bots = fuzz_texts(in);
  return file;
}

// The file as documented, built here independently of the writer.
Ordered documented(const norv::AgentFile& file) {
  Ordered out = Ordered::object();
  if (file.server) out["server"] = *file.server;
  if (file.token) out["token"] = *file.token;
  if (file.device_id) out["deviceId"] = *file.device_id;
  out["folders"] = Ordered::array();
  for (const norv::LentFolder& folder : file.folders)
    out["folders"].push_back(Ordered{{"path", folder.path}, {"canChange", folder.can_change}});
  out["screen"] = Ordered{{"on", file.screen.on}, {"bots", file.screen.bots}};
  return out;
}

Ordered unknown_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return nullptr;
    case 1: return in.ConsumeIntegral<int32_t>();
    case 2: return fuzz_utf8(in);
    case 3: return Ordered::array({fuzz_utf8(in), in.ConsumeBool()});
    default: return Ordered{{"deviceId", fuzz_utf8(in)}, {"token", nullptr}};
  }
}

// An object of `members` in an order the bytes choose, with unknown keys in between.
Ordered loose_object(FuzzedDataProvider& in, std::vector<std::pair<std::string, Ordered>> members) {
  for (size_t i = 0; i + 1 < members.size(); ++i)
    std::swap(members[i], members[in.ConsumeIntegralInRange(i, members.size() - 1)]);
  Ordered out = Ordered::object();
  int unknown = 0;
  for (auto& [key, value] : members) {
    while (unknown < 3 && in.ConsumeBool())
      out["x-" + std::to_string(unknown++) + fuzz_utf8(in, 3)] = unknown_value(in);
    out[key] = std::move(value);
  }
  return out;
}

// The same record as another writer (or a person) might put it.
Ordered loose(FuzzedDataProvider& in, const norv::AgentFile& file) {
  std::vector<std::pair<std::string, Ordered>> members;
  auto optional_text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) {
      members.emplace_back(key, *value);
    } else if (in.ConsumeBool()) {
      members.emplace_back(key, nullptr);
    }
  };
  optional_text("server", file.server);
  optional_text("token", file.token);
  optional_text("deviceId", file.device_id);
  if (!file.folders.empty() || in.ConsumeBool()) {
    Ordered folders = Ordered::array();
    for (const norv::LentFolder& folder : file.folders)
      folders.push_back(
          loose_object(in, {{"path", folder.path}, {"canChange", folder.can_change}}));
    members.emplace_back("folders", std::move(folders));
  }
  std::vector<std::pair<std::string, Ordered>> screen;
  if (file.screen.on || in.ConsumeBool()) screen.emplace_back("on", file.screen.on);
  if (!file.screen.bots.empty() || in.ConsumeBool()) screen.emplace_back("bots", file.screen.bots);
  if (!screen.empty() || in.ConsumeBool()) members.emplace_back("screen", loose_object(in, screen));
  return loose_object(in, std::move(members));
}

void from_recipe(FuzzedDataProvider& in) {
  const norv::AgentFile file = build_record(in);
  const Ordered expected = documented(file);
  const std::string text = norv::format_agent_file(file);
  FUZZ_CHECK(Ordered::parse(text) == expected);
  FUZZ_CHECK(text == expected.dump(2));

  std::optional<norv::AgentFile> read = norv::parse_agent_file(text);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->server == file.server);
  FUZZ_CHECK(read->token == file.token);
  FUZZ_CHECK(read->device_id == file.device_id);
  FUZZ_CHECK(read->folders == file.folders);
  FUZZ_CHECK(read->screen.on == file.screen.on);
  FUZZ_CHECK(read->screen.bots == file.screen.bots);

  const int indent = in.ConsumeIntegralInRange(-1, 3);
  const std::string other = loose(in, file).dump(indent, ' ', in.ConsumeBool());
  std::optional<norv::AgentFile> read_other = norv::parse_agent_file(other);
  FUZZ_CHECK(read_other.has_value());
  FUZZ_CHECK(*read_other == file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  from_text(fuzz_text(data, size));
  FuzzedDataProvider recipe(data, size);
  from_recipe(recipe);
  return 0;
}

// desktop.json, both ways.
//   As text: whatever the reader accepts, writing it and reading it back gives the same
//   record, and writing that again gives the same text.
//   As a recipe: the bytes build a record; its written text must be exactly the
//   documented layout (keys, order, values), and reading that text, or another text of
//   the same record (the object form with keys in another order, unknown keys, null or
//   missing for absent values; or the array form, cut after its last set field; nested
//   records as objects or arrays), must give every field back.
#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "fuzz_check.h"
#include "fuzz_record.h"

namespace {

using Ordered = nlohmann::ordered_json;

void from_text(std::string_view input) {
  std::optional<norv::Config> config = norv::parse_config(input);
  if (!config) return;
  const std::string text = norv::format_config(*config);
  std::optional<norv::Config> again = norv::parse_config(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *config);
  FUZZ_CHECK(norv::format_config(*again) == text);
  FUZZ_CHECK(!text.empty() && text.back() == '}');
}

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return fuzz_utf8(in);
}

norv::Config build_record(FuzzedDataProvider& in) {
  norv::Config c;
  c.server = maybe_text(in);
  c.servers = fuzz_texts(in);
  if (in.ConsumeBool()) c.local_port = in.ConsumeIntegral<uint16_t>();
  c.told_tray = in.ConsumeBool();
  c.onboarded = in.ConsumeBool();
  if (in.ConsumeBool()) {
    c.companion.on = in.ConsumeBool();
    c.companion.place = fuzz_utf8(in);
    c.companion.speak = in.ConsumeBool();
    c.companion.offered = in.ConsumeBool();
  }
  c.cloud_workspaces.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (norv::CloudWorkspace& w : c.cloud_workspaces) {
    w.slug = fuzz_utf8(in);
    w.name = fuzz_utf8(in);
  }
  c.open_workspace = maybe_text(in);
  c.moving = maybe_text(in);
  return c;
}

Ordered text_or_null(const std::optional<std::string>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

// The file as documented, built here independently of the writer.
Ordered documented(const norv::Config& c) {
  Ordered out = Ordered::object();
  out["server"] = text_or_null(c.server);
  if (!c.servers.empty()) out["servers"] = c.servers;
  if (c.local_port) out["local_port"] = *c.local_port;
  if (c.told_tray) out["told_tray"] = true;
  if (c.onboarded) out["onboarded"] = true;
  out["companion"] = Ordered{{"on", c.companion.on},
                             {"place", c.companion.place},
                             {"speak", c.companion.speak},
                             {"offered", c.companion.offered}};
  if (!c.cloud_workspaces.empty()) {
    out["cloud_workspaces"] = Ordered::array();
    for (const norv::CloudWorkspace& w : c.cloud_workspaces)
      out["cloud_workspaces"].push_back(Ordered{{"slug", w.slug}, {"name", w.name}});
  }
  if (c.open_workspace) out["open_workspace"] = *c.open_workspace;
  if (c.moving) out["moving"] = *c.moving;
  return out;
}

// A nested record as an object (members in any order, unknown keys between) or as the
// array of its values.
Ordered record(FuzzedDataProvider& in, std::vector<std::pair<std::string, Ordered>> members) {
  if (in.ConsumeBool()) {
    Ordered out = Ordered::array();
    for (auto& member : members) out.push_back(std::move(member.second));
    return out;
  }
  for (size_t i = 0; i + 1 < members.size(); ++i)
    std::swap(members[i], members[in.ConsumeIntegralInRange(i, members.size() - 1)]);
  Ordered out = Ordered::object();
  int unknown = 0;
  for (auto& [key, value] : members) {
    while (unknown < 3 && in.ConsumeBool()) {
      Ordered skipped = in.ConsumeBool() ? Ordered(fuzz_utf8(in)) : Ordered::array({1, nullptr});
      out["x-" + std::to_string(unknown++) + fuzz_utf8(in, 3)] = std::move(skipped);
    }
    out[key] = std::move(value);
  }
  return out;
}

// The nine fields in write order, each with whether it holds its default.
std::array<std::pair<Ordered, bool>, 9> fields(FuzzedDataProvider& in, const norv::Config& c) {
  const norv::Companion& m = c.companion;
  Ordered companion =
      record(in, {{"on", m.on}, {"place", m.place}, {"speak", m.speak}, {"offered", m.offered}});
  Ordered workspaces = Ordered::array();
  for (const norv::CloudWorkspace& w : c.cloud_workspaces)
    workspaces.push_back(record(in, {{"slug", w.slug}, {"name", w.name}}));
  return {{{text_or_null(c.server), !c.server},
           {c.servers, c.servers.empty()},
           {c.local_port ? Ordered(*c.local_port) : Ordered(nullptr), !c.local_port},
           {c.told_tray, !c.told_tray},
           {c.onboarded, !c.onboarded},
           {std::move(companion), m == norv::default_companion()},
           {std::move(workspaces), c.cloud_workspaces.empty()},
           {text_or_null(c.open_workspace), !c.open_workspace},
           {text_or_null(c.moving), !c.moving}}};
}

// The same record as another writer (or a person) might put it.
Ordered loose(FuzzedDataProvider& in, const norv::Config& c) {
  static constexpr std::array<const char*, 9> KEYS = {
      "server",    "servers",          "local_port",     "told_tray", "onboarded",
      "companion", "cloud_workspaces", "open_workspace", "moving"};
  auto values = fields(in, c);
  if (in.ConsumeBool()) {
    size_t needed = 1;
    for (size_t i = 0; i < values.size(); ++i)
      if (!values[i].second) needed = i + 1;
    const size_t length = in.ConsumeIntegralInRange(needed, values.size());
    Ordered out = Ordered::array();
    for (size_t i = 0; i < length; ++i) out.push_back(std::move(values[i].first));
    return out;
  }
  std::vector<std::pair<std::string, Ordered>> members;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].second || in.ConsumeBool())
      members.emplace_back(KEYS[i], std::move(values[i].first));
  }
  // The top level as an object only.
  for (size_t i = 0; i + 1 < members.size(); ++i)
    std::swap(members[i], members[in.ConsumeIntegralInRange(i, members.size() - 1)]);
  Ordered out = Ordered::object();
  for (auto& [key, value] : members) {
    if (in.ConsumeBool()) out["x-" + key] = fuzz_utf8(in);
    out[key] = std::move(value);
  }
  return out;
}

void from_recipe(FuzzedDataProvider& in) {
  const norv::Config config = build_record(in);
  const Ordered expected = documented(config);
  const std::string text = norv::format_config(config);
  FUZZ_CHECK(Ordered::parse(text) == expected);
  FUZZ_CHECK(text == expected.dump(2));

  std::optional<norv::Config> read = norv::parse_config(text);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->server == config.server);
  FUZZ_CHECK(read->servers == config.servers);
  FUZZ_CHECK(read->local_port == config.local_port);
  FUZZ_CHECK(read->told_tray == config.told_tray);
  FUZZ_CHECK(read->onboarded == config.onboarded);
  FUZZ_CHECK(read->companion == config.companion);
  FUZZ_CHECK(read->cloud_workspaces == config.cloud_workspaces);
  FUZZ_CHECK(read->open_workspace == config.open_workspace);
  FUZZ_CHECK(read->moving == config.moving);

  const int indent = in.ConsumeIntegralInRange(-1, 3);
  const std::string other = loose(in, config).dump(indent, ' ', in.ConsumeBool());
  std::optional<norv::Config> read_other = norv::parse_config(other);
  FUZZ_CHECK(read_other.has_value());
  FUZZ_CHECK(*read_other == config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  from_text(fuzz_text(data, size));
  FuzzedDataProvider recipe(data, size);
  from_recipe(recipe);
  return 0;
}

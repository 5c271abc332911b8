// desktop.json as text: the strict reader (object and array forms) and the exact writer.
#include <array>
#include <limits>

#include "base/json_members.h"
#include "config/config.h"

namespace norv {
namespace {

// The nine keys in write order; the array form reads its elements in this order too.
constexpr std::array<std::string_view, 9> CONFIG_KEYS = {
    "server",    "servers",          "local_port",     "told_tray", "onboarded",
    "companion", "cloud_workspaces", "open_workspace", "moving"};

// Only a JSON integer in 0..65535: no fraction, no exponent, no sign below zero.
bool read_port(const OrderedJson& v, std::optional<uint16_t>& out) {
  // Null clears the port. For example, 8080 gives 8080; 65536 and -1 are rejected; 1.0 is rejected
  // because a float is neither unsigned nor integer.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<uint16_t>::max()) return false;
    out = static_cast<uint16_t>(n);
    return true;
  }
  // -0 is a signed integer rather than an unsigned one, so it is let through here as port 0.
  if (v.is_number_integer() && v.get<int64_t>() == 0) {  // "-0"
    out = 0;
    return true;
  }
  return false;
}

bool read_texts(const OrderedJson& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> texts;
  for (const OrderedJson& item : v) {
    // Each element is read into a new slot. Any non-text element fails the whole list and leaves
    // `out` as it was.
    if (!read_text(item, texts.emplace_back())) return false;
  }
  out = std::move(texts);
  return true;
}

// An object with exactly the named keys once each (others skipped), or an array of exactly
// their values in order. `read` gets the key's index and its value.
template <size_t N, class Read>
bool read_record(const OrderedJson& v, const std::array<std::string_view, N>& keys, Read read) {
  // Array form: for example, the companion as [true, "menu", true, false] fills on, place, speak
  // and offered in that order.
  if (v.is_array()) {
    if (v.size() != N) return false;
    for (size_t i = 0; i < N; ++i) {
      if (!read(i, v[i])) return false;
    }
    return true;
  }
  // Object form: a repeated key fails and unknown keys are ignored. Every named key must appear,
  // so {"slug": "a"} alone is rejected.
  if (!v.is_object() || has_repeated_key(v)) return false;
  std::array<bool, N> found{};
  for (const auto& [key, value] : v.items()) {
    for (size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      if (!read(i, value)) return false;
      found[i] = true;
    }
  }
  for (bool f : found) {
    if (!f) return false;
  }
  return true;
}

bool read_companion(const OrderedJson& v, Companion& out) {
  static constexpr std::array<std::string_view, 4> keys = {"on", "place", "speak", "offered"};
  Companion c;
  bool ok = read_record(v, keys, [&](size_t i, const OrderedJson& value) {
    switch (i) {
      case 0: return read_flag(value, c.on);
      case 1: return read_text(value, c.place);
      case 2: return read_flag(value, c.speak);
      default: return read_flag(value, c.offered);
    }
  });
  // `out` changes only when all four fields were read.
  if (ok) out = std::move(c);
  return ok;
}

bool read_workspaces(const OrderedJson& v, std::vector<CloudWorkspace>& out) {
  static constexpr std::array<std::string_view, 2> keys = {"slug", "name"};
  if (!v.is_array()) return false;
  std::vector<CloudWorkspace> list;
  for (const OrderedJson& item : v) {
    // Each workspace is read in place in the new list. One bad item rejects the whole list, and
    // `out` keeps its old value.
    CloudWorkspace& w = list.emplace_back();
    bool ok = read_record(item, keys, [&](size_t i, const OrderedJson& value) {
      return read_text(value, i == 0 ? w.slug : w.name);
    });
    if (!ok) return false;
  }
  out = std::move(list);
  return true;
}

// Reads the field with the given write-order index; false on a value of the wrong type.
bool read_field(size_t index, const OrderedJson& v, Config& c) {
  switch (index) {
    case 0: return read_optional_text(v, c.server);
    case 1: return read_texts(v, c.servers);
    case 2: return read_port(v, c.local_port);
    case 3: return read_flag(v, c.told_tray);
    case 4: return read_flag(v, c.onboarded);
    case 5: return read_companion(v, c.companion);
    case 6: return read_workspaces(v, c.cloud_workspaces);
    case 7: return read_optional_text(v, c.open_workspace);
    default: return read_optional_text(v, c.moving);
  }
}

std::optional<Config> read_object_form(const OrderedJson& v) {
  // Unlike read_record, the top-level object may leave keys out (they keep the Config defaults)
  // and may carry unknown keys. Only a repeated key or a field of the wrong type rejects it.
  if (has_repeated_key(v)) return std::nullopt;
  Config c;
  for (const auto& [key, value] : v.items()) {
    for (size_t i = 0; i < CONFIG_KEYS.size(); ++i) {
      if (key == CONFIG_KEYS[i] && !read_field(i, value, c)) return std::nullopt;
    }
  }
  return c;
}

std::optional<Config> read_array_form(const OrderedJson& v) {
  // `server` must be there; missing trailing fields keep their defaults.
  if (v.empty() || v.size() > CONFIG_KEYS.size()) return std::nullopt;
  Config c;
  // A prefix of 1 to 9 elements is read by index: ["this-computer", []] sets server and servers
  // and leaves the other seven at their defaults.
  for (size_t i = 0; i < v.size(); ++i) {
    if (!read_field(i, v[i], c)) return std::nullopt;
  }
  return c;
}

}  // namespace

Companion default_companion() { return Companion{}; }

std::optional<Config> parse_config(std::string_view text) {
  std::optional<OrderedJson> value = parse_json_keeping_repeats(text);
  if (!value) return std::nullopt;
  if (value->is_object()) return read_object_form(*value);
  if (value->is_array()) return read_array_form(*value);
  // Any other top-level value, such as a bare string or number, is not a settings file.
  return std::nullopt;
}

std::string format_config(const Config& c) {
  OrderedJson file = OrderedJson::object();
  // server is always written, as null when unset. Optional fields that are unset, false flags and
  // empty lists are left out, so they read back as their defaults.
  file["server"] = c.server ? OrderedJson(*c.server) : OrderedJson(nullptr);
  if (!c.servers.empty()) file["servers"] = c.servers;
  if (c.local_port) file["local_port"] = *c.local_port;
  if (c.told_tray) file["told_tray"] = true;
  if (c.onboarded) file["onboarded"] = true;
  // The companion is always written whole, because read_companion requires all four keys.
  file["companion"] = OrderedJson{{"on", c.companion.on},
                                  {"place", c.companion.place},
                                  {"speak", c.companion.speak},
                                  {"offered", c.companion.offered}};
  if (!c.cloud_workspaces.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const CloudWorkspace& w : c.cloud_workspaces) {
      list.push_back(OrderedJson{{"slug", w.slug}, {"name", w.name}});
    }
    file["cloud_workspaces"] = std::move(list);
  }
  if (c.open_workspace) file["open_workspace"] = *c.open_workspace;
  if (c.moving) file["moving"] = *c.moving;
  return to_pretty_json(file);
}

}  // namespace norv

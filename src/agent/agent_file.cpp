#include "agent/agent_file.h"

#include <sys/stat.h>
#include <cerrno>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/os_error.h"

namespace norv {
namespace {

// `path` and `canChange` are both required.
bool read_folder(const OrderedJson& v, LentFolder& out) {
  if (!v.is_object() || has_repeated_key(v)) return false;
  bool has_path = false;
  bool has_can_change = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "path") {
      if (!read_text(value, out.path)) return false;
      has_path = true;
    } else if (key == "canChange") {
      if (!read_flag(value, out.can_change)) return false;
      has_can_change = true;
    }
  }
  return has_path && has_can_change;
}

bool read_folders(const OrderedJson& v, std::vector<LentFolder>& out) {
  if (!v.is_array()) return false;
  for (const OrderedJson& item : v) {
    if (!read_folder(item, out.emplace_back())) return false;
  }
  return true;
}

bool read_bots(const OrderedJson& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  for (const OrderedJson& item : v) {
    if (!read_text(item, out.emplace_back())) return false;
  }
  return true;
}

bool read_screen(const OrderedJson& v, ScreenLend& out) {
  if (!v.is_object() || has_repeated_key(v)) return false;
  for (const auto& [key, value] : v.items()) {
    if (key == "on" && !read_flag(value, out.on)) return false;
    if (key == "bots" && !read_bots(value, out.bots)) return false;
  }
  return true;
}

bool read_field(std::string_view key, const OrderedJson& v, AgentFile& out) {
  if (key == "server") return read_optional_text(v, out.server);
  if (key == "token") return read_optional_text(v, out.token);
  if (key == "deviceId") return read_optional_text(v, out.device_id);
  if (key == "folders") return read_folders(v, out.folders);
  if (key == "screen") return read_screen(v, out.screen);
  return true;  // a key of a newer or older agent: ignored
}

}  // namespace

std::filesystem::path agent_file_path() { return home_dir() / ".norv" / "agent.json"; }

std::optional<AgentFile> parse_agent_file(std::string_view text) {
  // A key given twice in any object, known or not, makes the whole file unreadable.
  if (!parse_json_strict(text)) return std::nullopt;
  std::optional<OrderedJson> value = parse_json_keeping_repeats(text);
  if (!value || !value->is_object() || has_repeated_key(*value)) return std::nullopt;
  AgentFile file;
  for (const auto& [key, v] : value->items()) {
    if (!read_field(key, v, file)) return std::nullopt;
  }
  return file;
}

std::string format_agent_file(const AgentFile& file) {
  OrderedJson out = OrderedJson::object();
  if (file.server) out["server"] = *file.server;
  if (file.token) out["token"] = *file.token;
  if (file.device_id) out["deviceId"] = *file.device_id;
  OrderedJson folders = OrderedJson::array();
  for (const LentFolder& folder : file.folders) {
    folders.push_back(OrderedJson{{"path", folder.path}, {"canChange", folder.can_change}});
  }
  out["folders"] = std::move(folders);
  out["screen"] = OrderedJson{{"on", file.screen.on}, {"bots", file.screen.bots}};
  return to_pretty_json(out);
}

AgentFile read_agent_file() {
  std::optional<std::string> text = read_whole_file(agent_file_path());
  if (!text) return AgentFile{};
  return parse_agent_file(*text).value_or(AgentFile{});
}

Status write_agent_file(const AgentFile& file) {
  // Exactly 0600 before the first byte is written, so the token is never readable by
  // others, whatever the umask or the old file's mode; a new .norv is the owner's alone,
  // so nobody else can replace the file either.
  return write_file_atomically(agent_file_path(), format_agent_file(file),
                               FileModes{.file = 0600, .exact = true, .folder = 0700});
}

}  // namespace norv

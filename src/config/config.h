// desktop.json: the client's own settings. Read whole, changed, written whole; no cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

struct Companion {
  bool on = false;
  std::string place = "menu";
  bool speak = true;
  bool offered = false;
  bool operator==(const Companion&) const = default;
};

struct CloudWorkspace {
  std::string slug;
  std::string name;
  bool operator==(const CloudWorkspace&) const = default;
};

Companion default_companion();

// The place `server` names for the service's own server on this computer; any other value
// is a server address.
inline constexpr std::string_view THIS_COMPUTER_PLACE = "this-computer";

// Fields in the order they are written (and read in the array form).
struct Config {
  std::optional<std::string> server;
  std::vector<std::string> servers;
  std::optional<uint16_t> local_port;
  bool told_tray = false;
  bool onboarded = false;
  Companion companion = default_companion();
  std::vector<CloudWorkspace> cloud_workspaces;
  std::optional<std::string> open_workspace;
  std::optional<std::string> moving;
  bool operator==(const Config&) const = default;
};

// The text form of the file: strict reading (none on any error) and exact writing.
std::optional<Config> parse_config(std::string_view text);
std::string format_config(const Config& config);

// $XDG_CONFIG_HOME (or ~/.config)/com.quorimtal.norv/desktop.json; none without a home.
std::optional<std::filesystem::path> config_path();

// Never fails: any problem gives the default Config. Any thread.
Config load_config();

// One load-change-save cycle that no other cycle in this process interleaves with, the
// only way the client writes the file. `change` returns false when it changed nothing
// (then nothing is written). The error is "No config folder", or the operating system's
// message. Any thread.
Status edit_config(const std::function<bool(Config&)>& change);

}  // namespace norv

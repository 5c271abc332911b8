// The per-user folders of an application identifier, by the XDG rules. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norv {

// $HOME when set and not empty, else the user database's home; none when neither exists.
std::optional<std::filesystem::path> user_home();
// HOME unchanged (even when empty); "/" when it is unset or not UTF-8.
std::filesystem::path home_dir();
// $XDG_CONFIG_HOME (absolute only) or ~/.config, then the identifier.
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier);
// $XDG_DATA_HOME (absolute only) or ~/.local/share, then the identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// $XDG_CACHE_HOME (absolute only) or ~/.cache, then the identifier.
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);
// $XDG_RUNTIME_DIR (absolute only), else the cache folder's base as GLib falls back to,
// then the identifier.
std::optional<std::filesystem::path> app_runtime_dir(std::string_view identifier);

}  // namespace norv

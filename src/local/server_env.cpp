/*
 * Builds what the local server's child process receives: the user's name from USER, USERNAME or a
 * fallback, loopback URLs for a port, and eight environment pairs rooted in the data folder's
 * this-computer directory.
 */
#include "local/server_env.h"

#include <cstdlib>

#include "base/environment.h"
#include "base/utf8.h"

namespace norv {

std::string local_user_name_from(const char* user, const char* username) {
  if (std::optional<std::string> name = utf8_text(user)) return *name;
  return utf8_text(username).value_or("You");
}

std::string local_user_name() {
  return local_user_name_from(std::getenv("USER"), std::getenv("USERNAME"));
}

// Uses the native string, so path bytes that are not valid UTF-8 are repaired instead of failing
// conversion.
std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string local_server_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string local_sign_in_address(uint16_t port, const std::string& key) {
  return local_server_url(port) + "/api/auth/local?key=" + key;
}

std::filesystem::path this_computer_dir(const std::filesystem::path& data_dir) {
  return data_dir / "this-computer";
}

std::filesystem::path server_record_path(const std::filesystem::path& data_dir) {
  return this_computer_dir(data_dir) / "server.pid";
}

EnvList server_environment(const std::filesystem::path& data_dir, const std::string& key,
                           const std::string& name, uint16_t port, const std::string& tool_path) {
  // Database and files share this base, so data folder /d and port 4100 give NORV_LOCAL_DB as
  // /d/this-computer/database and PORT as 4100.
  const std::filesystem::path base = this_computer_dir(data_dir);
  return {
      {"NORV_LOCAL_DB", path_text(base / "database")},
      {"NORV_DATA_DIR", path_text(base / "files")},
      {"NORV_LOCAL_KEY", key},
      {"NORV_LOCAL_NAME", name},
      {"NORV_URL", local_server_url(port)},
      {"HOST", "127.0.0.1"},
      {"PORT", std::to_string(port)},
      {"PATH", tool_path},
  };
}

}  // namespace norv

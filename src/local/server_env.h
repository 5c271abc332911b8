// What the local server's processes are told: the eight variables added to the client's
// own environment, and the user's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <utility>
#include <vector>

namespace norv {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// USER, else USERNAME (each only when set and valid UTF-8; an empty value counts), else "You".
std::string local_user_name_from(const char* user, const char* username);
std::string local_user_name();

// A path as text, bad bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The folder of this computer's server in the application's data folder `data_dir`: its
// database, files, installed copy (runtime/) and record.
std::filesystem::path this_computer_dir(const std::filesystem::path& data_dir);

// this-computer/server.pid: the record (base/process_record.h) of the running server,
// written when it starts and removed when the client stops it, so that a start after a
// killed client ends the server it left on the same database.
std::filesystem::path server_record_path(const std::filesystem::path& data_dir);

// NORV_LOCAL_DB, NORV_DATA_DIR, NORV_LOCAL_KEY, NORV_LOCAL_NAME, NORV_URL, HOST, PORT,
// PATH, in this order. `data_dir` is the application's data folder.
EnvList server_environment(const std::filesystem::path& data_dir, const std::string& key,
                           const std::string& name, uint16_t port, const std::string& tool_path);

// "http://127.0.0.1:{port}"
std::string local_server_url(uint16_t port);
// The main window's automatic sign-in on this computer's server.
std::string local_sign_in_address(uint16_t port, const std::string& key);

}  // namespace norv

// Where the local server finds Bun and the PATH its processes get.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norv {

std::optional<std::filesystem::path> local_find_bun();
std::string local_tool_path();

}  // namespace norv

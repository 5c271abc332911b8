// The client's own folders: the config, data and cache folders of its identifier. Every
// file of the client, of its web views and of this computer's server lies under them, so
// they are the user's alone, whatever the home folder and the umask let others see.
#pragma once

#include <filesystem>
#include <vector>

namespace norv {

// Those that can be resolved (none without a home folder).
std::vector<std::filesystem::path> app_folders();

// Makes each private (base/private_folder.h); a failure is logged and the run goes on.
// First thing at start-up, before anything writes there.
void make_app_folders_private();

}  // namespace norv

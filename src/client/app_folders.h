// The client's own folders: the config, data and cache folders of its identifier. Every
// file of the client, of its web views and of this computer's server lies under them, so
// they are the user's alone, whatever the home folder and the umask let others see.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/private_folder.h"

namespace norv {

// Those that can be resolved (none without a home folder).
std::vector<std::filesystem::path> app_folders();

// Whether one of them is refused, once made: when a link is in its place, it is another
// account's, or the way to it (base/folder_trust.h, sticky folders keeping the user's own)
// lets anyone else swap or change it. `found` is what is at its path (none when it could
// not be made, a read-only file system say: then only the way counts, and the run goes
// on without it, as without any folder it cannot write). Pure.
bool app_folder_refused(const std::optional<FolderFound>& found, bool trusted_way, uid_t user);

// Makes each private (base/private_folder.h) and checks it as above; a failure to make
// one is logged and the run goes on. Returns the sentence for the first folder refused:
// then nothing may be read from or written to it, and the run ends. First thing in
// client_main, before anything of the client, of WebKit or of GTK reads or writes there.
std::optional<std::string> claim_app_folders();

}  // namespace norv

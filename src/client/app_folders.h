// The client's own folders: the config, data and cache folders of its identifier, the
// agent's ~/.norv and the client's folder in the runtime folder. Every file of the client,
// of its web views, of this computer's server and of the agent lies under them, so they are
// the user's alone, whatever the home folder and the umask let others see, and so is
// everything inside them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/private_folder.h"

namespace norv {

// Those that can be resolved (none without a home folder), each once.
std::vector<std::filesystem::path> app_folders();

// Whether one of them is refused before anything is made or read there: when a link is
// in its place, it is another account's, or the way to it (base/folder_trust.h, sticky
// folders keeping the user's own, what is missing counted as made private) lets anyone
// else swap or change it. `found` is what is at its path (none when nothing is there
// yet: then only the way counts). Pure.
bool app_folder_refused(const std::optional<FolderFound>& found, bool trusted_way, uid_t user);

// Claims one folder: judges its way and what is in its place, only then makes what is
// missing (never through a link) or narrows it (base/private_folder.h), and walks all that
// lies inside it (base/folder_contents.h). Returns the sentence naming the folder, or the
// entry inside it, that is not the user's alone; a folder that cannot be made (a read-only
// file system, say) is only logged, and the run goes on without it.
std::optional<std::string> claim_app_folder(const std::filesystem::path& folder);

// Claims each in turn; the sentence for the first one refused: then nothing may be read
// from or written to it, and the run ends. First thing in client_main, before anything of
// the client, of WebKit or of GTK reads or writes there.
std::optional<std::string> claim_app_folders();

}  // namespace norv

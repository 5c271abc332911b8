#include "client/app_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "agent/agent_file.h"
#include "base/app_paths.h"
#include "base/folder_contents.h"
#include "base/folder_trust.h"
#include "base/log.h"
#include "manifest/identity.h"

namespace norv {

namespace fs = std::filesystem;

std::vector<fs::path> app_folders() {
  std::vector<fs::path> folders;
  for (auto folder :
       {app_config_dir(APP_IDENTIFIER), app_data_dir(APP_IDENTIFIER), app_cache_dir(APP_IDENTIFIER),
        std::optional<fs::path>(agent_file_path().parent_path()),
        app_runtime_dir(APP_IDENTIFIER)}) {
    // Without a runtime folder the cache folder stands in for it.
    if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end())
      folders.push_back(std::move(*folder));
  }
  return folders;
}

bool app_folder_refused(const std::optional<FolderFound>& found, bool trusted_way, uid_t user) {
  if (!trusted_way) return true;
  if (!found) return false;
  // A link of the user's own is refused too: what it points to may be anyone's later.
  return found->link || found->owner != user;
}

namespace {

// A folder of the user's own loses group and others' access before its way is judged, so
// one that was left open (an older client's) is judged as it is from now on. Nothing is
// made, and nothing but the user's own real folder is changed.
void narrow_if_the_users(const fs::path& folder, uid_t user) {
  UniqueFd self(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!self || ::fstat(self.get(), &info) != 0) return;
  const FolderStep step = private_folder_step(FolderFound{false, true, info.st_uid, info.st_mode},
                                              user, /*made_now=*/false);
  if (step.kind == FolderStepKind::set_mode) ::fchmod(self.get(), step.mode);
}

}  // namespace

std::optional<std::string> claim_app_folder(const fs::path& folder) {
  const uid_t user = ::geteuid();
  const std::string refusal = untrusted_path_text(folder.string());
  narrow_if_the_users(folder, user);
  // Judged before anything is made: a folder others may change could hold what is made
  // in it, and a link could lead what is made anywhere.
  Result<fs::path> way =
      check_trusted_path(folder, StickyFolders::keep_own, MissingParts::made_private);
  // Once the way is trusted nobody else can swap what lies at its end, so what lstat
  // finds stays.
  std::optional<FolderFound> found;
  if (struct stat info{}; way && ::lstat(folder.c_str(), &info) == 0)
    found = FolderFound{S_ISLNK(info.st_mode), S_ISDIR(info.st_mode), info.st_uid, info.st_mode};
  if (app_folder_refused(found, way.ok(), user)) {
    // The step of the way that broke the rule, or why the way could not be walked.
    if (!way && way.error() != refusal) log_line("folders", way.error());
    return refusal;
  }
  // The way as checked has no link left in it: one put there since ends the walk.
  Result<UniqueFd> opened = open_private_folder(*way, ParentLinks::refused);
  if (!opened) {
    log_line("folders", opened.error());
    return std::nullopt;
  }
  if (auto entry = first_entry_not_the_users(opened->get(), folder, user))
    return untrusted_path_text(entry->string());
  return std::nullopt;
}

std::optional<std::string> claim_app_folders() {
  for (const fs::path& folder : app_folders())
    if (auto refused = claim_app_folder(folder)) return refused;
  return std::nullopt;
}

}  // namespace norv

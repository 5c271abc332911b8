#include "client/app_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/app_paths.h"
#include "base/folder_trust.h"
#include "base/log.h"
#include "manifest/identity.h"

namespace norv {

namespace fs = std::filesystem;

std::vector<fs::path> app_folders() {
  std::vector<fs::path> folders;
  for (auto folder : {app_config_dir(APP_IDENTIFIER), app_data_dir(APP_IDENTIFIER),
                      app_cache_dir(APP_IDENTIFIER)}) {
    if (folder) folders.push_back(std::move(*folder));
  }
  return folders;
}

bool app_folder_refused(const std::optional<FolderFound>& found, bool trusted_way, uid_t user) {
  if (!trusted_way) return true;
  if (!found) return false;
  // A link of the user's own is refused too: what it points to may be anyone's later.
  return found->link || found->owner != user;
}

std::optional<std::string> claim_app_folders() {
  for (const fs::path& folder : app_folders()) {
    Status made = make_private_folder(folder);
    // Once the way is trusted nobody else can swap what lies at its end, so what lstat
    // finds after the check stays.
    Result<fs::path> way = check_trusted_path(folder, StickyFolders::keep_own);
    std::optional<FolderFound> found;
    if (struct stat info{}; ::lstat(folder.c_str(), &info) == 0)
      found = FolderFound{S_ISLNK(info.st_mode), S_ISDIR(info.st_mode), info.st_uid, info.st_mode};
    const std::string refusal = untrusted_path_text(folder.string());
    if (app_folder_refused(found, way.ok(), ::geteuid())) {
      // The step of the way that broke the rule, or why the way could not be walked.
      if (!way && way.error() != refusal) log_line("folders", way.error());
      return refusal;
    }
    if (!made) log_line("folders", made.error());
  }
  return std::nullopt;
}

}  // namespace norv

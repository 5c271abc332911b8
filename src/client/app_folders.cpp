#include "client/app_folders.h"

#include "base/app_paths.h"
#include "base/log.h"
#include "base/private_folder.h"
#include "manifest/identity.h"

namespace norv {

std::vector<std::filesystem::path> app_folders() {
  std::vector<std::filesystem::path> folders;
  for (auto folder : {app_config_dir(APP_IDENTIFIER), app_data_dir(APP_IDENTIFIER),
                      app_cache_dir(APP_IDENTIFIER)}) {
    if (folder) folders.push_back(std::move(*folder));
  }
  return folders;
}

void make_app_folders_private() {
  for (const std::filesystem::path& folder : app_folders()) {
    if (Status made = make_private_folder(folder); !made) log_line("folders", made.error());
  }
}

}  // namespace norv

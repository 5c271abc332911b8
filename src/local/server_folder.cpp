#include "local/server_folder.h"

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/folder_trust.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "local/copy_dir_all.h"

namespace norv {

namespace fs = std::filesystem;

Result<ServerFolderChoice> choose_server_folder(const ServerFolderInputs& inputs) {
  if (inputs.env_server_dir)
    return ServerFolderChoice{ServerFolderKind::environment, *inputs.env_server_dir};
  std::error_code ec;
  if (inputs.resource_dir) {
    fs::path server = *inputs.resource_dir / "server";
    if (fs::exists(server / "apps" / "server" / "src" / "index.ts", ec))
      return ServerFolderChoice{ServerFolderKind::installed_copy, server};
  }
  if (inputs.source_server_dir) {
    fs::path canonical = fs::canonical(*inputs.source_server_dir, ec);
    if (!ec) return ServerFolderChoice{ServerFolderKind::source_tree, canonical};
  }
  return error(NO_SERVER_TEXT);
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds >= 60 && seconds % 60 == 0) {
    auto minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Result<fs::path> prepare_installed_copy(const InstallInputs& inputs) {
  if (!inputs.runtime_dir) return error("No data folder for Norv");
  // A copy (or data folder) that others may change could hold their marker and scripts.
  // From here on only the paths that were checked are used, so no link can be swapped in.
  // Bun installs and runs in the copy: no folder above it may be shared, sticky or not.
  auto checked_runtime = check_trusted_path(*inputs.runtime_dir, StickyFolders::refused);
  if (!checked_runtime) return error(checked_runtime.error());
  const fs::path& runtime = *checked_runtime;
  const fs::path marker = runtime / INSTALLED_MARKER;
  const fs::path server = runtime / "apps" / "server";
  if (read_whole_file(marker) == inputs.version) return server;
  // Only copied: what is the user's own in a sticky folder (a mounted package) may be read.
  auto source = check_trusted_path(inputs.resource_server, StickyFolders::keep_own);
  if (!source) return error(source.error());

  std::error_code ec;
  fs::remove_all(runtime, ec);  // a failure is ignored: the copy below reports what matters
  if (Status copied = copy_dir_all(*source, runtime); !copied)
    return error("Couldn't set Norv up on this computer: " + copied.error());

  ChildSpec install{inputs.bun.checked,
                    {"install", "--production", "--frozen-lockfile", "--ignore-scripts"},
                    runtime,
                    {},
                    ChildOutput::pipe,
                    ChildOutput::pipe,
                    inputs.bun.found.string()};
  auto ran = run_to_end(install, inputs.time_limit);
  if (!ran) return error(ran.error());
  if (ran->timed_out) {
    log_line("this computer",
             "install failed: it took longer than " + time_limit_text(inputs.time_limit));
    return error("Norv couldn't download what it needs within " +
                 time_limit_text(inputs.time_limit) +
                 ". Check the internet connection and try again.");
  }
  if (!ran->status.success()) {
    log_line("this computer", "install failed: " + to_valid_utf8(ran->err));
    return error(
        "Norv couldn't download what it needs. Check the internet connection and try again.");
  }
  if (Status marked = write_file_atomically(marker, inputs.version, 0666); !marked)
    return error(marked.error());
  return server;
}

}  // namespace norv

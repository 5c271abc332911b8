// Which copy of the service's server runs on this computer, and the installed copy in the
// data folder, rebuilt once per client version.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/find_program.h"
#include "base/result.h"

namespace norv {

inline constexpr const char* NO_SERVER_TEXT =
    "Norv's server isn't in this app. Reinstall Norv and try again.";
inline constexpr const char* INSTALLED_MARKER = ".installed";
// Generous: the install downloads the server's packages.
inline constexpr std::chrono::minutes INSTALL_TIME_LIMIT{10};

struct ServerFolderInputs {
  std::optional<std::string> env_server_dir;  // NORV_SERVER_DIR, when set and valid UTF-8
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> source_server_dir;  // fixed at build time
};

enum class ServerFolderKind { environment, installed_copy, source_tree };

struct ServerFolderChoice {
  ServerFolderKind kind;
  // The server folder; for the installed copy, the resource folder's `server` to copy.
  std::filesystem::path folder;
};

// First match: NORV_SERVER_DIR unchanged; the resource folder's `server` when it holds
// apps/server/src/index.ts; the build-time source folder when it exists; else NO_SERVER_TEXT.
Result<ServerFolderChoice> choose_server_folder(const ServerFolderInputs& inputs);

struct InstallInputs {
  std::optional<std::filesystem::path> runtime_dir;  // this-computer/runtime
  std::filesystem::path resource_server;             // what to copy
  std::string version;                               // the client's version
  FoundBun bun;
  std::chrono::milliseconds time_limit = INSTALL_TIME_LIMIT;
};

// The marker holds exactly the version text: the copy is ready. Otherwise the copy is
// removed, copied afresh, installed with Bun (no scripts, frozen lock file, production)
// and marked. The result is the server folder, runtime/apps/server.
Result<std::filesystem::path> prepare_installed_copy(const InstallInputs& inputs);

// "10 minutes", "1 minute", "30 seconds": a time limit as a person reads it.
std::string time_limit_text(std::chrono::milliseconds limit);

}  // namespace norv

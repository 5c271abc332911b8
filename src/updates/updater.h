// The updater: checks the manifest for a newer release, downloads and verifies its
// package, and installs it over the running program. Every call blocks on the network or
// the disk; run them from a task (the install runs on the main thread, after the user
// asked for it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "updates/update_manifest.h"

namespace norv {

struct UpdaterSettings {
  std::string endpoint;    // the manifest's URL
  std::string public_key;  // Base64 of a minisign public-key file
  std::string platform;    // the manifest's "platforms" key for this build
};

// The settings built into the client.
UpdaterSettings builtin_updater_settings();

// Fetches the manifest. A release comes back only when its version is greater than
// `running_version` in semantic-version order; none otherwise.
Result<std::optional<UpdateRelease>> check_for_release(const UpdaterSettings& settings,
                                                       std::string_view running_version);

// Downloads the release's package into memory with "Accept: application/octet-stream"
// and verifies it against the release's signature with the settings' key.
Result<std::vector<uint8_t>> download_release(const UpdaterSettings& settings,
                                              const UpdateRelease& release);

// Verifies package bytes against the release's Base64 minisign signature.
Status verify_release(const UpdaterSettings& settings, const UpdateRelease& release,
                      std::span<const uint8_t> bytes);

// The file the program runs from: the one named by APPIMAGE when set, else the target of
// /proc/self/exe. Resolve it before installing: once replaced, /proc/self/exe names a
// deleted file.
std::filesystem::path running_program_path();

// Writes the bytes beside `program` with mode 0755 and renames them over it, so the
// program file is always either the old or the new one.
Status install_release(std::span<const uint8_t> bytes, const std::filesystem::path& program);

}  // namespace norv

/*
 * Carries out the steps of one update against UpdaterSettings built from compile-time constants.
 * check_for_release fetches the manifest, picks this platform's entry and keeps it only if it is
 * newer than the running version. download_release fetches the package and returns the bytes only
 * once verify_release has accepted them against the signature. install_release writes those bytes
 * over the program's file.
 */
#include "updates/updater.h"

#include <cstdlib>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "manifest/update_settings.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/update_http.h"

namespace norv {

UpdaterSettings builtin_updater_settings() {
  return {std::string(UPDATE_ENDPOINT), std::string(UPDATER_PUBLIC_KEY),
          std::string(UPDATE_PLATFORM)};
}

Result<std::optional<UpdateRelease>> check_for_release(const UpdaterSettings& settings,
                                                       std::string_view running_version) {
  auto running = parse_semver(running_version);
  if (!running) return error("The running version isn't a semantic version.");

  auto text = fetch_into_memory(settings.endpoint, "application/json",
                                FetchLimits{.total = std::chrono::seconds(60)});
  if (!text) return error(text.error());
  auto release = parse_update_manifest(*text, settings.platform);
  if (!release) return error(release.error());

  // An equal version gives none. Build metadata is ignored, so "1.0.0+b" against a running "1.0.0"
  // is also none.
  if (compare_semver(*parse_semver(release->version), *running) <= 0) {
    // An empty optional means "nothing newer" as distinct from an error.
    return std::optional<UpdateRelease>();
  }
  return std::optional<UpdateRelease>(std::move(*release));
}

Status verify_release(const UpdaterSettings& settings, const UpdateRelease& release,
                      std::span<const uint8_t> bytes) {
  // The key is decoded from the settings on every verification, so a bad key shows as a
  // verification error.
  auto key = decode_minisign_public_key(settings.public_key);
  if (!key) return error(key.error());
  return verify_minisign_base64(*key, release.signature, bytes);
}

Result<std::vector<uint8_t>> download_release(const UpdaterSettings& settings,
                                              const UpdateRelease& release) {
  auto body = fetch_into_memory(release.url, "application/octet-stream",
                                FetchLimits{.max_bytes = UPDATE_PACKAGE_MAX_BYTES});
  if (!body) return error(body.error());
  std::vector<uint8_t> bytes(body->begin(), body->end());
  // Unverified bytes never leave this function; a signature failure returns only its error text.
  if (auto verified = verify_release(settings, release, bytes); !verified) {
    return error(verified.error());
  }
  return bytes;
}

std::filesystem::path running_program_path() {
  // An empty APPIMAGE counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    return appimage;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On failure the path is empty, which install_release refuses.
  return ec ? std::filesystem::path() : exe;
}

Status install_release(std::span<const uint8_t> bytes, const std::filesystem::path& program) {
  if (program.empty()) return error("The program's own file couldn't be found.");
  // A link is replaced at its target, so the link keeps pointing at the program.
  std::error_code ec;
  std::filesystem::path target = program;
  // If the link test fails, ec is set and the result is false, so the given path is used as is.
  // canonical resolves every link in the chain.
  if (std::filesystem::is_symlink(program, ec)) {
    target = std::filesystem::canonical(program, ec);
    if (ec) return error(os_error_text(ec.value()));
  }

  // The bytes are viewed as text without a copy.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return write_file_atomically(target, text, 0755, FileKind::program);
}

}  // namespace norv

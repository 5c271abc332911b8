// The update manifest: one JSON document at the update endpoint that names the newest
// release and, per platform, where its package is and its minisign signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

// One release of the manifest, as the updater keeps it until the install.
struct UpdateRelease {
  std::string version;                  // a semantic version, e.g. "0.0.13"
  std::optional<std::string> notes;     // shown nowhere yet; kept with the release
  std::optional<std::string> pub_date;  // RFC 3339 text, as given
  std::string url;                      // the package for our platform
  std::string signature;                // Base64 of the package's minisign signature file
};

// Reads the manifest and picks the entry of `platform` under "platforms".
Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view platform);

}  // namespace norv

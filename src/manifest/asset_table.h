// The embedded local pages: brotli streams built into the binary, decompressed per request.
// Read-only after start-up; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/asset_data.h"

namespace norv {

class AssetTable {
 public:
  // The decompressed file for an exact key ("/lend.html"), or none.
  std::optional<std::string> get(std::string_view path) const;
  // The script hashes every page carries, plus the page's own extra sources (none here).
  std::vector<std::string> hashes_for(std::string_view page_path) const;
};

}  // namespace norv

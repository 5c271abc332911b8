// The built-in record the shell needs before any file is read: identity, version, the
// local pages' security policy, the embedded pages and the default window icon.
// Built once at start-up, read-only afterwards; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rgba_image.h"
#include "manifest/asset_table.h"

namespace norv {

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;  // without the per-page script hashes
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppSettings settings;
  AssetTable assets;
  RgbaImage window_icon;
  AppInfo info;
};

AppContext build_app_context();

// The Content-Security-Policy header of an HTML page: the policy with the page's script
// hashes added to script-src.
std::string page_security_policy(const AppContext& context, std::string_view page_path);

// 32 x 32: a rounded light-amber square with a dark mark, transparent corners.
RgbaImage default_window_icon();

}  // namespace norv

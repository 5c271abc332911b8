/*
 * Fills in the built-in app record, derives a page's security policy from the base policy and the
 * script hashes, and draws the default icon pixel by pixel with smoothed rounded corners.
 */
#include "manifest/app_context.h"

#include <algorithm>
#include <cmath>

#include "manifest/identity.h"

namespace norv {

AppContext build_app_context() {
  AppContext context;
  context.settings = {
      std::string(PRODUCT_NAME), std::string(APP_VERSION), std::string(APP_IDENTIFIER),
      // Pages talk to nothing but the page bridge, which is not a network endpoint here.
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc:"};
  context.window_icon = default_window_icon();
  context.info = {std::string(PRODUCT_NAME), std::string(APP_VERSION),
                  "Norv on the desktop: the web app in a native shell, a menu bar or tray "
                  "icon, lending this computer, and on the Mac the notch companion",
                  "norv-desktop"};
  return context;
}

std::string page_security_policy(const AppContext& context, std::string_view page_path) {
  std::string policy = context.settings.content_security_policy;
  std::string sources;
  for (const auto& hash : context.assets.hashes_for(page_path)) sources += " " + hash;
  const std::string marker = "script-src 'self'";
  // The hashes go right after the first "script-src 'self'", giving "script-src 'self' 'sha256-A'
  // 'sha256-B'; style-src …"; a policy without that text is returned unchanged.
  if (auto at = policy.find(marker); at != std::string::npos)
    policy.insert(at + marker.size(), sources);
  return policy;
}

RgbaImage default_window_icon() {
  RgbaImage icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  const double radius = 7.0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Distance outside the rounded square's inner rectangle decides the corners.
      double dx = std::max({radius - (x + 0.5), 0.0, (x + 0.5) - (32 - radius)});
      double dy = std::max({radius - (y + 0.5), 0.0, (y + 0.5) - (32 - radius)});
      // Coverage falls from 1 to 0 across the pixel at the corner radius. At (16, 0) dx is 0 and
      // dy 6.5, so coverage is 1; at (0, 0) dx = dy = 6.5, the distance is about 9.19 and coverage
      // clamps to 0, so that pixel is skipped and stays transparent.
      double coverage = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
      if (coverage <= 0) continue;
      uint8_t* p = &icon.pixels[static_cast<size_t>(y * 32 + x) * 4];
      // A dark ring in the middle: the mark.
      double r = std::hypot(x + 0.5 - 16, y + 0.5 - 16);
      bool mark = r > 5.5 && r < 9.5;
      p[0] = mark ? 0x3a : 0xf6;
      p[1] = mark ? 0x2a : 0xc9;
      p[2] = mark ? 0x12 : 0x6b;
      // Alpha carries the edge coverage, so only corner pixels are partly transparent.
      p[3] = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

}  // namespace norv

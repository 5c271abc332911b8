/*
 * Builds the JavaScript statement that publishes the desktop's features and settings to the main
 * window's page as window.__NORV_DESKTOP__.
 */
#include "client/init_script.h"

namespace norv {

std::string main_init_script(const Json& places, const Config& settings, bool is_cloud) {
  Json open_workspace = settings.open_workspace ? Json(*settings.open_workspace) : Json(nullptr);
  // Outside the cloud, moving is written as null even when the settings hold a value.
  Json moving = is_cloud && settings.moving ? Json(*settings.moving) : Json(nullptr);
  return "window.__NORV_DESKTOP__ = { system: \"linux\", places: " + to_compact_json(places) +
         ", signIn: true, lend: true, chime: true, open: true, onboarded: " +
         (settings.onboarded ? "true" : "false") +
         ", openWorkspace: " + to_compact_json(open_workspace) +
         ", moving: " + to_compact_json(moving) + " };";
}

}  // namespace norv

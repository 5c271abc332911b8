// Moving this computer's work into a cloud workspace: the export is fetched from this
// computer's server and kept in move.json, the client switches to the cloud, and later
// the kept export is posted to the cloud's import. Outcomes reach the web app as page
// events. Blocking (HTTP, files): run move_to_cloud and bring_in as tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/cookies.h"

namespace norv {

inline constexpr std::chrono::seconds MOVE_TIME_LIMIT{600};
// An export goes to disk as it arrives; this only keeps a runaway answer from filling it.
inline constexpr std::size_t MOVE_MAX_BODY_BYTES = std::size_t{4} << 30;

inline constexpr const char* LOCAL_UNREACHABLE_TEXT =
    "Couldn't reach Norv on this computer. Open This Mac's tab again and try once more.";
inline constexpr const char* CLOUD_UNREACHABLE_TEXT =
    "Couldn't reach Norv Cloud. Check you're online, then try again.";
inline constexpr const char* MOVE_GONE_TEXT =
    "What This Mac had ready is gone. Move again from This Mac's tab.";
// A move or bring-in asked for while another one runs.
inline constexpr const char* MOVE_RUNNING_TEXT =
    "Norv is already moving your work. Wait for it to finish, then try again.";

// The moving state, in App: one move or bring-in at a time in the whole client, since two
// at once would both write move.json, or import one export twice.
struct Moving {
  std::atomic<bool> running{false};
};

struct MovingHooks {
  std::string cloud_url;
  // move.json in the configuration folder; none when that folder cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> move_file_path;
  // Every cookie the main window's web view has for the address. Blocking.
  std::function<Result<std::string>(const std::string& address)> webview_cookie_header;
  std::function<void(const std::string& name, const Json& detail)> dispatch_page_event;
  // Switches places (to the cloud here).
  std::function<Status(const std::string& place)> start_this_computer;
  std::chrono::milliseconds time_limit = MOVE_TIME_LIMIT;
};

// `server` is the address of this computer's server the main window was opened for.
// Failures: `norv-desktop-move-error` with the text; success sends nothing (the main
// window reopens on the cloud).
void move_to_cloud(Moving& moving, const MovingHooks& hooks, const std::string& server,
                   const std::string& slug);

// Success: finish_moving, then `norv-desktop-moved` {"move": answer}; failure:
// `norv-desktop-moved` {"error": text}, and the move stays pending. One move or bring-in
// runs at a time: another one asked for meanwhile fails with MOVE_RUNNING_TEXT.
void bring_in(Moving& moving, const MovingHooks& hooks);

// Deletes move.json and what a killed move left of it (any error ignored) and clears
// `moving` in the settings.
void finish_moving(const std::optional<std::filesystem::path>& move_file);

}  // namespace norv

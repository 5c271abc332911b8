// The texts the tray reads from lending and recording, as pure functions of their inputs:
// the lending summary, the call pill's text and the screen pill's text. The states that
// feed them (agent file, `Agent`, `Call`, `Screen`) take their own locks before calling.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/json.h"

namespace norv {

// The word that fills the device placeholder of the user texts.
inline constexpr const char* DEVICE_WORD = "computer";

// What the lending summary depends on.
struct LendingFacts {
  bool paired = false;        // the agent file holds a token
  size_t folders = 0;         // lent folders in the agent file
  bool screen_on = false;     // the agent file's screen switch
  bool running = false;       // the agent process exists
  bool connected = false;     // the agent said it is connected
};

// "Not lent", "Paired, nothing lent", "Lending is off", "Connected, nothing lent",
// "Lending 2 folders and the screen" or "Connecting…".
std::string agent_summary(const LendingFacts& facts);

// "Recording your call · M:SS" for a recording that started at `started` (none: no
// recording, no text). A clock reading earlier than `started` counts as 0 s.
std::optional<std::string> call_pill_text(
    std::optional<std::chrono::steady_clock::time_point> started,
    std::chrono::steady_clock::time_point now);

// The bot's name of a screen state: its `bot` text, or "A bot".
std::string screen_bot_name(const Json& shown);

// The screen pill's text for the last screen state, or none when no pill shows.
std::optional<std::string> screen_pill_text(const Json& shown);

}  // namespace norv

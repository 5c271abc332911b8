// The screen pill's words for the last screen state the agent reported: the bot's name,
// the text and the payload. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace norv {

// The bot's name of a screen state: its `bot` text, or "A bot".
std::string screen_bot_name(const Json& shown);

// The screen pill's text for the last screen state, or none when no pill shows.
std::optional<std::string> screen_pill_text(const Json& shown);

// The pill payload of that text, paused when the text says "paused" (a bot's name can
// say it too); none when no pill shows.
std::optional<Json> screen_pill_payload(const Json& shown);

}  // namespace norv

// Screen lending: the switch and the allowed bots in the agent file, the screen state the
// agent reports (the pill and the tray's activity line), and whether this desktop can be
// lent at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_file.h"
#include "agent/agent_state.h"
#include "agent/lending_status.h"
#include "base/json.h"
#include "base/result.h"
#include "screen/screen_state.h"
#include "server/server_state.h"

namespace norv {

inline constexpr const char* SCREEN_PILL_LABEL = "screen-pill";
inline constexpr const char* SCREEN_PILL_TITLE = "Norv is using your computer";

// A new screen state from the agent (or the idle state at a stop): stored when it differs
// from the last one, then the pill, the tray and the lend window follow. Text that is not
// one JSON value is ignored. Takes the state's lock only to compare and store.
void on_screen_state(Screen& screen, std::string_view text);

// The tray, then the event "agent-log" with an empty text to the lend window.
void refresh_lending(const Screen& screen);

// Switches screen lending on (needs a pairing; starts the agent when none runs) or off
// (the agent keeps running; the pill hides).
Status set_screen_lending(Agent& agent, Screen& screen, bool on);
// The stop of the pill, the tray and the lend page: switches off, logs a failure.
void stop_screen_lending(Agent& agent, Screen& screen);

// screen_allow's change: every entry of `bot` goes; with `allow` it comes back at the end.
void allow_screen_bot(AgentFile& file, const std::string& bot, bool allow);

// {tools, x11}: the programs a bot needs, and an X11 session.
Json screen_permissions();
// The lending status's part of screen lending: the permissions and the stored state.
ScreenFacts screen_facts(const Screen& screen);
// The same rule on what was read. Pure.
Json screen_permissions_from(const std::optional<std::string>& session_type, bool display_set,
                             bool has_xdotool, bool has_import);

// screen_bots: the bots lent from this device, [{allowed, id, name}], from the server's
// computers and state answers; without a device id, the empty list and no request.
Result<Json> screen_bots(const Server& server);
Json screen_bots_from(const std::string& device_id, const std::vector<std::string>& allowed,
                      const Json& computers, const Json& state);

// The lend-screen route's rules on its query values. Pure.
bool is_valid_bot_id(std::string_view id);
// Control characters dropped, at most 60 characters kept; "This bot" when nothing but
// white space is left.
std::string clean_bot_name(std::string_view name);

struct ScreenQuestion {
  std::string title;
  std::string text;
};
ScreenQuestion lend_screen_question(const std::string& cleaned_name);

}  // namespace norv

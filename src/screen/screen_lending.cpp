/*
 * Keeps screen lending's switch and allowed bots in the agent file, and holds the last screen
 * state the agent reported. Each change fans out to the pill, the tray and the lend window through
 * the Screen's hooks. set_screen_lending writes the switch, then either starts the agent or stores
 * the idle state, which hides the pill. on_screen_state stores a reported state only when it
 * differs, then calls update_pill and refresh_lending. Permission checks read the session type,
 * DISPLAY and two programs on PATH; the bot list joins two server answers with the allowed list
 * from the file.
 */
#include "screen/screen_lending.h"

#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "agent/agent_process.h"
#include "base/environment.h"
#include "base/find_program.h"
#include "base/log.h"
#include "base/text_trim.h"
#include "manifest/identity.h"
#include "screen/screen_pill.h"
#include "server/server_requests.h"

namespace norv {
namespace {

// Allocated once and never destroyed, so the returned reference stays usable at any point,
// shutdown included.
const Json& idle_state() {
  static const Json* idle = new Json{{"state", "idle"}};
  return *idle;
}

// Covers the C0 controls (0x00–0x1F), DEL, and the C1 controls (0x80–0x9F).
bool is_control(gunichar c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

void on_screen_state(Screen& screen, std::string_view text) {
  std::optional<Json> value = parse_json(text);
  if (!value) return;
  // The comparison and the store happen under the lock; the hooks below run after it is released.
  bool changed = screen.shown.with([&](Json& shown) {
    if (shown == *value) return false;
    shown = std::move(*value);
    return true;
  });
  if (!changed) return;
  // *value was moved into the store, so the payload is built from a fresh read of the stored
  // state.
  if (screen.hooks.update_pill) screen.hooks.update_pill(screen_pill_payload(screen.get()));
  refresh_lending(screen);
}

void refresh_lending(const Screen& screen) {
  if (screen.hooks.refresh_tray) screen.hooks.refresh_tray();
  if (screen.hooks.emit_agent_log) screen.hooks.emit_agent_log(Json(""));
}

Status set_screen_lending(Agent& agent, Screen& screen, bool on) {
  AgentFile file = read_agent_file();
  if (on) {
    // A missing token refuses before anything is written.
    if (!file.token) return error(std::string("Pair this ") + DEVICE_WORD + " with Norv first.");
    file.screen.on = true;
    if (Status written = write_agent_file(file); !written) return written;
    // An agent that is already running is left as it is and not restarted.
    if (!agent.running()) {
      if (Status started = start_agent(agent); !started) return started;
    }
  } else {
    file.screen.on = false;
    if (Status written = write_agent_file(file); !written) return written;
    // The idle state has no pill text, so update_pill gets none and the pill hides. When idle was
    // already stored, nothing changes here and only the refresh below runs.
    on_screen_state(screen, idle_state().dump());
  }
  refresh_lending(screen);
  return {};
}

void stop_screen_lending(Agent& agent, Screen& screen) {
  if (Status stopped = set_screen_lending(agent, screen, false); !stopped)
    log_line("stop", stopped.error());
}

void allow_screen_bot(AgentFile& file, const std::string& bot, bool allow) {
  // Erasing every copy first keeps the list free of duplicates: allowing "b" in ["b","c"] gives
  // ["c","b"].
  std::erase(file.screen.bots, bot);
  if (allow) file.screen.bots.push_back(bot);
}

Json screen_permissions_from(const std::optional<std::string>& session_type, bool display_set,
                             bool has_xdotool, bool has_import) {
  // An unset session type counts as not Wayland, so no XDG_SESSION_TYPE with DISPLAY set gives x11
  // true. "wayland" gives false whatever DISPLAY says.
  bool x11 = session_type != "wayland" && display_set;
  return Json{{"tools", has_xdotool && has_import}, {"x11", x11}};
}

Json screen_permissions() {
  std::optional<std::string> session = env_text("XDG_SESSION_TYPE");
  bool xdotool = find_on_path("xdotool").has_value();
  // import is looked up only when xdotool was found, since tools needs both.
  bool import = xdotool && find_on_path("import").has_value();
  return screen_permissions_from(session, std::getenv("DISPLAY") != nullptr, xdotool, import);
}

ScreenFacts screen_facts(const Screen& screen) { return {screen_permissions(), screen.get()}; }

Json screen_bots_from(const std::string& device_id, const std::vector<std::string>& allowed,
                      const Json& computers, const Json& state) {
  Json out = Json::array();
  // A computers answer that isn't an array gives the empty list. A state without a bots array
  // leaves every name as "A bot".
  if (!computers.is_array()) return out;
  const Json* bots = nullptr;
  if (state.is_object()) {
    auto it = state.find("bots");
    if (it != state.end() && it->is_array()) bots = &*it;
  }
  for (const Json& entry : computers) {
    std::optional<std::string> provider = string_member(entry, "provider");
    std::optional<std::string> device = string_member(entry, "deviceId");
    std::optional<std::string> bot_id = string_member(entry, "botId");
    // Only entries lent from this device that carry a bot id are listed, one row per entry, so
    // repeated entries give repeated rows.
    if (!provider || *provider != "lent" || !device || *device != device_id || !bot_id) continue;
    std::string name = "A bot";
    if (bots) {
      for (const Json& bot : *bots) {
        std::optional<std::string> id = string_member(bot, "id");
        if (!id || *id != *bot_id) continue;
        // The first bot with a matching id wins; one without a name string keeps the fallback.
        name = string_member(bot, "name").value_or(name);
        break;
      }
    }
    bool is_allowed = std::find(allowed.begin(), allowed.end(), *bot_id) != allowed.end();
    out.push_back(Json{{"allowed", is_allowed}, {"id", *bot_id}, {"name", name}});
  }
  return out;
}

Result<Json> screen_bots(const Server& server) {
  AgentFile file = read_agent_file();
  if (!file.device_id) return Json::array();
  // The two requests run in order. The first failure is returned, and after a failed first request
  // the second is not sent.
  auto computers = server_get(server, "/api/computers");
  if (!computers) return error(computers.error());
  auto state = server_get(server, "/api/state");
  if (!state) return error(state.error());
  return screen_bots_from(*file.device_id, file.screen.bots, *computers, *state);
}

bool is_valid_bot_id(std::string_view id) {
  // Accepts 1 to 64 ASCII letters, digits or hyphens: "bot-1" passes, while "bot_1" and "" do not.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string clean_bot_name(std::string_view name) {
  std::string out;
  size_t kept = 0;
  const char* p = name.data();
  const char* end = name.data() + name.size();
  // kept counts kept characters, not bytes and not dropped controls: "Al\x07ice" gives "Alice"
  // with kept at 5.
  while (p < end && kept < 60) {
    // U+0000 is a control character like the others; GLib's validation would stop at it.
    if (*p == '\0') {
      ++p;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // Invalid or cut-off UTF-8 stops the scan, keeping what came before it.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;  // not UTF-8
    const char* next = g_utf8_next_char(p);
    if (!is_control(c)) {
      out.append(p, next);
      ++kept;
    }
    p = next;
  }
  // A name of only controls or white space ends here as "This bot"; otherwise the untrimmed text
  // is returned.
  if (trim_white_space(out).empty()) return "This bot";
  return out;
}

ScreenQuestion lend_screen_question(const std::string& name) {
  // The same cleaned name appears in both the title and the text.
  return {
      "Let " + name + " use this " + DEVICE_WORD + "?",
      name + " will see this " + DEVICE_WORD +
          "'s screen and use its mouse and keyboard. Each action asks you first unless the task "
          "is in Bypass. Stop it any time from the menu bar."};
}

}  // namespace norv

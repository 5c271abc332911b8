/*
 * Carries out the lend page's screen commands and the lend-screen route by combining the agent
 * file, screen lending and the lending status. Each command first changes the agent file or the
 * lending switch. It then answers with the fresh lending status or a result object, so the page
 * sees the state after its change.
 */
#include "screen/screen_commands.h"

#include "agent/agent_file.h"
#include "agent/lending_status.h"
#include "agent/pairing.h"
#include "manifest/identity.h"
#include "screen/screen_lending.h"

namespace norv {

Result<Json> screen_set(const Lending& lending, Screen& screen, bool on) {
  if (Status set = set_screen_lending(lending.agent, screen, on); !set) return error(set.error());
  return lending_status(lending);
}

Result<Json> screen_allow(const Lending& lending, Screen& screen, const std::string& bot,
                          bool allow) {
  // The whole agent file is read, edited and written back. A failed write returns its error before
  // the tray and lend window are refreshed, so they never show an unsaved change.
  AgentFile file = read_agent_file();
  allow_screen_bot(file, bot, allow);
  if (Status written = write_agent_file(file); !written) return error(written.error());
  refresh_lending(screen);
  return lending_status(lending);
}

std::string screen_permission_error(const std::string& which) {
  return which + " isn't a permission this " + DEVICE_WORD + " asks for";
}

Json lend_screen(const Lending& lending, Screen& screen, const std::string& bot,
                 const std::string& name, const ScreenAsker& ask,
                 const std::function<void()>& open_lend_window) {
  // Failures come back as an {"error": text} object rather than a Result, because that object is
  // the detail the route returns.
  auto failure = [](const std::string& text) { return Json{{"error", text}}; };
  if (!is_valid_bot_id(bot)) return failure("That isn't a bot Norv knows.");
  ScreenQuestion question = lend_screen_question(clean_bot_name(name));
  // Any answer but "Allow", including a dialog closed without one, cancels the route before
  // anything is paired or written.
  if (ask(question.title, question.text, {"Allow", "Not now"}) !=
      std::optional<std::string>("Allow"))
    return Json{{"cancelled", true}};
  if (Status paired = ensure_paired(lending.agent, lending.server); !paired)
    return failure(paired.error());
  // The file is read only after ensure_paired has succeeded, so the device id is checked as the
  // file stands after pairing.
  AgentFile file = read_agent_file();
  if (!file.device_id) return failure("This computer isn't paired with Norv");
  allow_screen_bot(file, bot, true);
  // The bot is written before lending is switched on. set_screen_lending reads the file again and
  // writes it back, so the allowed bot is kept in that later write.
  if (Status written = write_agent_file(file); !written) return failure(written.error());
  if (Status on = set_screen_lending(lending.agent, screen, true); !on) return failure(on.error());
  Json permissions = screen_permissions();
  bool ready = true;
  // Every permission member must be exactly true. With {"tools": true, "x11": false}, ready ends
  // false and the lend window opens, though lending stays on.
  for (const auto& [key, value] : permissions.items()) ready = ready && value == true;
  if (!ready) open_lend_window();
  return Json{{"deviceId", *file.device_id}, {"name", computer_name()}};
}

}  // namespace norv

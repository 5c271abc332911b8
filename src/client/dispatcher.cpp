/*
 * Maps each command name from the local pages to a Command saying whether it runs on the calling
 * thread or on a spawned task, and a body that reads its arguments and answers once through the
 * reply. invoke_handler looks the name up in a table built on first use. Bodies reject with the
 * argument reader's error before doing any work, and commands whose work can block, such as a
 * folder dialog or set_server_task, are marked as tasks.
 */
#include "client/dispatcher.h"

#include <functional>
#include <map>

#include "agent/agent_file.h"
#include "agent/lending_commands.h"
#include "base/text_trim.h"
#include "base/url.h"
#include "call/call_pill.h"
#include "call/recording.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/command_args.h"
#include "client/lending_routes.h"
#include "client/this_computer.h"
#include "config/config.h"
#include "manifest/identity.h"
#include "screen/screen_commands.h"
#include "screen/screen_lending.h"
#include "screen/screen_pill.h"
#include "server/probe_server.h"
#include "shell/dialogs.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

using Body = std::function<void(const Json& args, const CommandReply& reply)>;

// Turns a Result into exactly one of reject or resolve, so a body can hand back whatever its
// lending or screen call returned.
void settle(const CommandReply& reply, const Result<Json>& answer) {
  if (!answer) return reply.reject(answer.error());
  reply.resolve(*answer);
}

struct Command {
  bool task;  // runs on a task of its own instead of the main thread
  Body body;
};

const std::map<std::string, Command, std::less<>>& commands() {
  // The table is allocated once and never deleted, so it is never destroyed at exit and a task
  // still running then can still reach its bodies.
  static const auto* table = new std::map<std::string, Command, std::less<>>{
      {"get_server",
       {false, [](const Json&, const CommandReply& reply) { reply.resolve(get_server_reply()); }}},
      {"open_sign_in_link",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto link = string_arg(args, "open_sign_in_link", "link");
          if (!link) return reply.reject(link.error());
          auto accepted = check_sign_in_link(app_current_server(), *link);
          if (!accepted) return reply.reject(accepted.error());
          // The window is opened later on the main thread; the reply resolves with null now,
          // before the page is opened.
          post_main([url = *accepted] { open_main_at_url_job(url); });
          reply.resolve(nullptr);
        }}},
      {"set_server",
       {true,
        [](const Json& args, const CommandReply& reply) {
          auto address = string_arg(args, "set_server", "address");
          if (!address) return reply.reject(address.error());
          // This body runs on a spawned task, so set_server_task may block without stalling the
          // main thread.
          auto answer = set_server_task(*app().server, *address);
          if (!answer) return reply.reject(answer.error());
          reply.resolve(*answer);
        }}},
      {"use_this_computer",
       {true,
        [](const Json&, const CommandReply& reply) {
          Status started = use_this_computer();
          if (!started) return reply.reject(started.error());
          reply.resolve(nullptr);
        }}},
      {"call_pill",
       {false,
        [](const Json&, const CommandReply& reply) {
          auto payload = call_pill_payload(app().call.started(), std::chrono::steady_clock::now());
          // With no call started the payload is empty and the page receives null instead of a
          // pill.
          reply.resolve(payload.value_or(nullptr));
        }}},
      {"call_stop",
       {false,
        [](const Json&, const CommandReply& reply) {
          stop_recording(app().call);
          reply.resolve(nullptr);
        }}},
      {"screen_pill",
       {false,
        [](const Json&, const CommandReply& reply) {
          reply.resolve(screen_pill_payload(app().screen.get()).value_or(nullptr));
        }}},
      {"agent_status",
       {false, [](const Json&,
                  const CommandReply& reply) { reply.resolve(lending_status(app_lending())); }}},
      {"agent_toggle",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto on = bool_arg(args, "agent_toggle", "on");
          if (!on) return reply.reject(on.error());
          settle(reply, agent_toggle(app_lending(), *on));
        }}},
      {"agent_set_folder",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto path = string_arg(args, "agent_set_folder", "path");
          if (!path) return reply.reject(path.error());
          // canChange may be absent or null; path is read first, so a bad path is the error
          // reported even when canChange is also bad.
          auto can_change = optional_bool_arg(args, "agent_set_folder", "canChange");
          if (!can_change) return reply.reject(can_change.error());
          settle(reply, agent_set_folder(app_lending(), *path, *can_change));
        }}},
      {"agent_lend",
       {true,
        [](const Json& args, const CommandReply& reply) {
          auto can_change = bool_arg(args, "agent_lend", "canChange");
          if (!can_change) return reply.reject(can_change.error());
          // pick_folder_from_task opens a folder dialog and waits for it, which is why agent_lend
          // is a task command.
          settle(reply, agent_lend(app_lending(), *can_change, pick_folder_from_task));
        }}},
      {"agent_forget",
       {false, [](const Json&,
                  const CommandReply& reply) { settle(reply, agent_forget(app_lending())); }}},
      {"agent_pair",
       {true,
        [](const Json&, const CommandReply& reply) { settle(reply, agent_pair(app_lending())); }}},
      {"agent_pair_link",
       {true,
        [](const Json& args, const CommandReply& reply) {
          auto link = string_arg(args, "agent_pair_link", "link");
          if (!link) return reply.reject(link.error());
          settle(reply, agent_pair_link(app_lending(), *link));
        }}},
      {"screen_set",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto on = bool_arg(args, "screen_set", "on");
          if (!on) return reply.reject(on.error());
          settle(reply, screen_set(app_lending(), app().screen, *on));
        }}},
      {"screen_allow",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto bot = string_arg(args, "screen_allow", "bot");
          if (!bot) return reply.reject(bot.error());
          auto allow = bool_arg(args, "screen_allow", "allow");
          if (!allow) return reply.reject(allow.error());
          settle(reply, screen_allow(app_lending(), app().screen, *bot, *allow));
        }}},
      {"screen_permission",
       {false,
        [](const Json& args, const CommandReply& reply) {
          auto which = string_arg(args, "screen_permission", "which");
          if (!which) return reply.reject(which.error());
          // Never resolves: a valid call is always rejected with screen_permission_error for the
          // named permission, and a missing which gets the argument error instead.
          reply.reject(screen_permission_error(*which));
        }}},
      {"screen_bots",
       {true,
        [](const Json&, const CommandReply& reply) { settle(reply, screen_bots(*app().server)); }}},
      {"screen_stop",
       {false,
        [](const Json&, const CommandReply& reply) {
          // Resolves with null whatever stopping did.
          stop_screen_lending(app().agent, app().screen);
          reply.resolve(nullptr);
        }}},
  };
  return *table;
}

}  // namespace

Result<std::string> check_sign_in_link(const std::optional<std::string>& server,
                                       std::string_view link) {
  // Without a current server there is no origin to compare, so every link is refused.
  if (!server) return error("Connect to a server first");
  // White space around the link is trimmed first, so a pasted link ending in a newline still
  // qualifies.
  auto parsed = Url::parse(trim_white_space(link));
  if (!parsed) return error("That isn't a link");
  auto server_url = Url::parse(*server);
  // A stored server that does not parse as a URL reports the parser's own error, not a link error.
  if (!server_url) return error(server_url.error());
  // Origin covers scheme, host and port: a link differing from the server in any of them, or whose
  // path is /api/auth/verify/ with a trailing slash, is refused.
  if (parsed->origin() != server_url->origin() || parsed->pathname() != "/api/auth/verify")
    return error("That isn't a sign-in link for " + *server);
  // href gives the whole link, query included, and that is the address the main window is then
  // opened at.
  return parsed->href();
}

Json get_server_reply() {
  Config config = load_config();
  // A configured server equal to THIS_COMPUTER_PLACE is reported as null, so the page sees no
  // server chosen.
  Json server =
      config.server && *config.server != THIS_COMPUTER_PLACE ? Json(*config.server) : Json(nullptr);
  std::optional<std::string> notice = app().server->places.notice();
  // suggested and cloud both carry CLOUD_URL.
  return Json{{"server", server},
              {"suggested", std::string(CLOUD_URL)},
              {"cloud", std::string(CLOUD_URL)},
              {"starting", app().local.launch.running()},
              {"notice", notice ? Json(*notice) : Json(nullptr)}};
}

bool invoke_handler(const std::string& command, const Json& args, const CommandReply& reply,
                    const std::string&) {
  // An unknown name returns false without touching reply, leaving the answer to the caller of
  // invoke_handler.
  auto it = commands().find(command);
  if (it == commands().end()) return false;
  const Command& entry = it->second;
  if (entry.task) {
    // The body, args and reply are copied into the task so they outlive this call; true is
    // returned before the task has answered.
    spawn_task(command, [body = entry.body, args, reply] { body(args, reply); });
  } else {
    entry.body(args, reply);
  }
  return true;
}

}  // namespace norv

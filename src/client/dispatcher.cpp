#include "client/dispatcher.h"

#include <functional>
#include <map>

#include "client/app.h"
#include "base/text_trim.h"
#include "base/url.h"
#include "config/config.h"
#include "client/app_windows.h"
#include "client/this_computer.h"
#include "server/probe_server.h"
#include "tray/lending_texts.h"
#include "client/command_args.h"
#include "manifest/identity.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

using Body = std::function<void(const Json& args, const CommandReply& reply)>;

struct Command {
  bool task;  // runs on a task of its own instead of the main thread
  Body body;
};

const std::map<std::string, Command, std::less<>>& commands() {
  static const auto* table = new std::map<std::string, Command, std::less<>>{
      {"get_server", {false, [](const Json&, const CommandReply& reply) { reply.resolve(get_server_reply()); }}},
      {"open_sign_in_link", {false, [](const Json& args, const CommandReply& reply) {
         auto link = string_arg(args, "open_sign_in_link", "link");
         if (!link) return reply.reject(link.error());
         auto accepted = check_sign_in_link(app_current_server(), *link);
         if (!accepted) return reply.reject(accepted.error());
         post_main([url = *accepted] { open_main_at_url_job(url); });
         reply.resolve(nullptr);
       }}},
      {"set_server", {true, [](const Json& args, const CommandReply& reply) {
         auto address = string_arg(args, "set_server", "address");
         if (!address) return reply.reject(address.error());
         auto answer = set_server_task(*app().server, *address);
         if (!answer) return reply.reject(answer.error());
         reply.resolve(*answer);
       }}},
      {"use_this_computer", {true, [](const Json&, const CommandReply& reply) {
         Status started = switch_to_place(std::string(THIS_COMPUTER_PLACE));
         if (!started) return reply.reject(started.error());
         reply.resolve(nullptr);
       }}},
      {"call_pill", {false, [](const Json&, const CommandReply& reply) {
         auto text = call_pill_text(app().call.started(), std::chrono::steady_clock::now());
         reply.resolve(pill_payload(text, /*screen=*/false));
       }}},
      {"screen_pill", {false, [](const Json&, const CommandReply& reply) {
         reply.resolve(pill_payload(screen_pill_text(app().screen.get()), /*screen=*/true));
       }}},
  };
  return *table;
}

}  // namespace

Json pill_payload(const std::optional<std::string>& text, bool screen) {
  if (!text) return nullptr;
  bool paused = screen && text->find("paused") != std::string::npos;
  return Json{{"paused", paused}, {"text", *text}};
}

Result<std::string> check_sign_in_link(const std::optional<std::string>& server, std::string_view link) {
  if (!server) return error("Connect to a server first");
  auto parsed = Url::parse(trim_white_space(link));
  if (!parsed) return error("That isn't a link");
  auto server_url = Url::parse(*server);
  if (!server_url) return error(server_url.error());
  if (parsed->origin() != server_url->origin() || parsed->pathname() != "/api/auth/verify")
    return error("That isn't a sign-in link for " + *server);
  return parsed->href();
}

Json get_server_reply() {
  Config config = load_config();
  Json server = config.server && *config.server != "this-computer" ? Json(*config.server) : Json(nullptr);
  return Json{{"server", server}, {"suggested", std::string(CLOUD_URL)}, {"cloud", std::string(CLOUD_URL)}};
}

bool invoke_handler(const std::string& command, const Json& args, const CommandReply& reply,
                    const std::string&) {
  auto it = commands().find(command);
  if (it == commands().end()) return false;
  const Command& entry = it->second;
  if (entry.task) {
    spawn_task(command, [body = entry.body, args, reply] { body(args, reply); });
  } else {
    entry.body(args, reply);
  }
  return true;
}

}  // namespace norv

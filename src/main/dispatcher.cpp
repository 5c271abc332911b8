/*
 * Maps command names to handlers, running each inline or on its own task, and answers get_server
 * with the saved remote address and the cloud URL.
 */
#include "main/dispatcher.h"

#include <functional>
#include <map>

#include "config/config.h"
#include "main/command_args.h"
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
  // Built on first use and never freed, so the table stays valid even during static destruction.
  static const auto* table = new std::map<std::string, Command, std::less<>>{
      {"get_server", {false, [](const Json&, const CommandReply& reply) { reply.resolve(get_server_reply()); }}},
  };
  return *table;
}

}  // namespace

Json get_server_reply() {
  Config config = load_config();
  // An unset server and the this-computer place both give null, so only a remote address is
  // reported.
  Json server = config.server && *config.server != "this-computer" ? Json(*config.server) : Json(nullptr);
  return Json{{"server", server}, {"suggested", std::string(CLOUD_URL)}, {"cloud", std::string(CLOUD_URL)}};
}

bool invoke_handler(const std::string& command, const Json& args, const CommandReply& reply,
                    const std::string&) {
  auto it = commands().find(command);
  if (it == commands().end()) return false;
  const Command& entry = it->second;
  if (entry.task) {
    // Body, args and reply are copied in because the task may run after this call returns.
    spawn_task(command, [body = entry.body, args, reply] { body(args, reply); });
  } else {
    entry.body(args, reply);
  }
  return true;
}

}  // namespace norv

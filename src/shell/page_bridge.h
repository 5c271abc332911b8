// The page bridge of our local pages: the page API script (window.norv), the access check
// of every call, the shell's own few commands, and replies that resolve or reject the
// page's promise. Remote pages never get a bridge. Main thread, except CommandReply.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "base/json.h"

namespace norv {

// One pending answer to a page. Resolve or reject exactly once, from any thread; an
// answer dropped unanswered rejects the call.
class CommandReply {
 public:
  struct State;
  explicit CommandReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(const Json& value) const;
  void reject(const std::string& text) const;

 private:
  std::shared_ptr<State> state_;
};

// The client's command handler: returns false when it does not know the command.
using CommandHandler = std::function<bool(const std::string& command, const Json& args,
                                          const CommandReply& reply, const std::string& label)>;
void set_command_handler(CommandHandler handler);

// A content manager with the page API for a local page in window `label`.
WebKitUserContentManager* bridge_content_manager(const std::string& label);
// Binds that content manager's bridge to the view showing the page.
void attach_bridge(WebKitWebView* view, const std::string& label);

}  // namespace norv

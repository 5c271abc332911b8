/*
 * Connects local pages to the shell's commands. bridge_content_manager makes a content manager
 * that injects the window.norv script at document start into the top frame and registers the
 * "norv" message handler with reply. It also attaches a BridgeBinding whose view stays null until
 * attach_bridge fills it in. on_message parses each message, asks the command_access hook, then
 * routes "shell:" commands to run_shell_command and all others to the client's handler. Every
 * answer passes through CommandReply::State, which answers at most once and does the
 * JavaScriptCore work on the main thread.
 */
#include "shell/page_bridge.h"

#include <atomic>

#include "base/log.h"
#include "shell/dialogs.h"
#include "shell/local_origin.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/shell_commands.h"
#include "shell/windows.h"

namespace norv {

// The page's reply channel, answered on the main thread.
struct CommandReply::State {
  // Both pointers hold references taken in on_message; answer hands them to the posted job, which
  // releases them.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  void answer(std::string json_text) {
    // The exchange lets exactly one answer through, even when two threads answer at once; later
    // resolve or reject calls do nothing.
    if (answered.exchange(true)) return;
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    reply = nullptr;
    context = nullptr;
    // answer may run on any thread, so the JSC value is made and returned only inside the
    // main-thread job.
    post_main([r, c, text = std::move(json_text)] {
      JSCValue* value = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  // When the last CommandReply copy goes without an answer, the page's promise is rejected with
  // this text instead of staying pending.
  ~State() {
    if (!answered) answer(to_compact_json({{"error", "The command ended without an answer"}}));
  }
};

void CommandReply::resolve(const Json& value) const {
  // The "ok" and "error" members match what invoke in the page script reads: answer.ok is
  // returned, answer.error is thrown.
  state_->answer(to_compact_json(Json{{"ok", value}}));
}

void CommandReply::reject(const std::string& text) const {
  state_->answer(to_compact_json(Json{{"error", text}}));
}

namespace {

CommandHandler& handler() { return shell().command_handler; }

struct BridgeBinding {
  std::string label;
  WebKitWebView* view = nullptr;  // weak: the view owns the content manager
};

// The shell's own commands that our pages may use (after the access check).
bool run_shell_command(const std::string& command, const Json& args, const CommandReply& reply,
                       const std::string& label) {
  // Listening only checks that event is a string; the page script's own map keeps the handlers.
  if (command == "shell:event.listen" || command == "shell:event.unlisten") {
    if (!string_member(args, "event")) {
      reply.reject("Invalid argument event for command " + command + ": expected a string");
    } else {
      reply.resolve(nullptr);
    }
    return true;
  }
  if (command == "shell:window.close") {
    // The reply is posted before the close job, and post_main runs jobs in order, so the page gets
    // its answer before its window closes.
    reply.resolve(nullptr);
    post_main([label] { close_window(label); });
    return true;
  }
  if (command == "shell:dialog.message" || command == "shell:dialog.open" ||
      command == "shell:dialog.save") {
    run_dialog_command(command, args, reply, label);
    return true;
  }
  return false;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  // The state is shared so a handler may keep a copy of the reply and answer after this callback
  // returns.
  auto state = std::make_shared<CommandReply::State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  CommandReply answer(state);

  char* text = jsc_value_to_json(message, 0);
  // A null from jsc_value_to_json is parsed as an empty text.
  auto parsed = parse_json(text ? text : "");
  g_free(text);
  std::optional<std::string> named = parsed ? string_member(*parsed, "command") : std::nullopt;
  if (!named) {
    answer.reject("The page sent a malformed command");
    return TRUE;
  }
  std::string command = std::move(*named);
  // Missing args, or args that are not an object, become an empty object.
  Json args = parsed->contains("args") && (*parsed)["args"].is_object() ? (*parsed)["args"]
                                                                        : Json::object();

  // Before attach_bridge the view is null, so the page counts as not local.
  const char* uri = binding->view ? webkit_web_view_get_uri(binding->view) : nullptr;
  bool local = uri && is_local_page_url(uri);
  const auto& access = shell().hooks.command_access;
  const bool shell_command = is_shell_command(command);
  // With no access hook, every command is refused.
  Status allowed = access ? access(command, binding->label, local, shell_command)
                          : Status(error("The command " + command + " is not allowed here"));
  if (!allowed) {
    answer.reject(allowed.error());
    return TRUE;
  }
  // No exception may leave a GLib callback: it would end the process.
  try {
    // An unset client handler counts as not handling the command, so the page gets "not found".
    bool handled = shell_command ? run_shell_command(command, args, answer, binding->label)
                                 : handler() && handler()(command, args, answer, binding->label);
    if (!handled) answer.reject("Command " + command + " not found");
  } catch (const std::exception& e) {
    log_line("page bridge", command + ": " + e.what());
    answer.reject("Command " + command + " failed: " + e.what());
  }
  // TRUE tells WebKit the message is taken and its answer will come through the reply object.
  return TRUE;
}

// The page API (window.norv) of a local page in window `label`.
std::string page_api_script(const std::string& label) {
  // invoke posts {command, args} and parses the JSON text that answer returns. __norvDeliver runs
  // each handler registered for the event, logs a handler's exception and goes on. The label is
  // JSON-encoded so quotes in it cannot break the script.
  return "(() => {\n"
         "  const bridge = window.webkit.messageHandlers.norv;\n"
         "  const handlers = new Map();\n"
         "  let nextId = 1;\n"
         "  const invoke = async (command, args) => {\n"
         "    const answer = JSON.parse(await bridge.postMessage({ command, args: args ?? {} }));\n"
         "    if ('error' in answer) throw answer.error;\n"
         "    return answer.ok;\n"
         "  };\n"
         "  const listen = async (event, handler) => {\n"
         "    await invoke('shell:event.listen', { event });\n"
         "    const id = nextId++;\n"
         "    handlers.set(id, { event, handler });\n"
         "    return async () => {\n"
         "      if (handlers.delete(id)) await invoke('shell:event.unlisten', { event });\n"
         "    };\n"
         "  };\n"
         "  const deliver = (event, payload) => {\n"
         "    for (const entry of [...handlers.values()]) {\n"
         "      if (entry.event !== event) continue;\n"
         "      try { entry.handler(payload); } catch (err) { console.error(err); }\n"
         "    }\n"
         "  };\n"
         "  Object.defineProperty(window, 'norv', { value: Object.freeze({ label: " +
         to_compact_json(Json(label)) +
         ", invoke, listen }) });\n"
         "  Object.defineProperty(window, '__norvDeliver', { value: deliver });\n"
         "})();\n";
}

}  // namespace

void set_command_handler(CommandHandler h) { handler() = std::move(h); }

WebKitUserContentManager* bridge_content_manager(const std::string& label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string source = page_api_script(label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "norv", nullptr);
  // The manager owns the binding through its object data and deletes it when the manager is
  // finalized.
  auto* binding = new BridgeBinding{label, nullptr};
  g_object_set_data_full(G_OBJECT(manager), "norv-bridge", binding,
                         [](gpointer p) { delete static_cast<BridgeBinding*>(p); });
  g_signal_connect(manager, "script-message-with-reply-received::norv", G_CALLBACK(on_message),
                   binding);
  return manager;
}

void attach_bridge(WebKitWebView* view, const std::string&) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // A manager that bridge_content_manager did not make has no binding and is left alone.
  auto* binding = static_cast<BridgeBinding*>(g_object_get_data(G_OBJECT(manager), "norv-bridge"));
  if (binding) binding->view = view;
}

}  // namespace norv

/*
 * Reads the arguments of the page's dialog commands into a DialogRequest and shows GTK file
 * choosers, message boxes and button questions without blocking the main loop. Each dialog keeps
 * its `done` callback on the heap and passes it as signal data. The response handler calls it
 * once, frees it, and unrefs or destroys the dialog. run_dialog_command is the page's entry: a bad
 * argument rejects the reply, otherwise the dialog's outcome resolves it. The `_from_task`
 * functions post a dialog to the main thread with post_main and block the calling task on a future
 * for up to an hour.
 */
#include "shell/dialogs.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "shell/main_thread.h"

#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

// For example, ("shell:dialog.save", "title", "a string") gives "Invalid argument title for
// command shell:dialog.save: expected a string".
Error invalid(const std::string& command, const char* key, const char* expected) {
  return error(std::string("Invalid argument ") + key + " for command " + command + ": expected " +
               expected);
}

// The member's text; `fallback` when it is missing or null; an error for any other type.
Result<std::string> optional_text(const Json& args, const std::string& command, const char* key,
                                  const std::string& fallback) {
  auto it = args.find(key);
  // A null member counts as absent, so a page may send `title: null` and still get the fallback.
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) return invalid(command, key, "a string");
  return it->get<std::string>();
}

}  // namespace

Result<DialogRequest> read_dialog_args(const std::string& command, const Json& args,
                                       const std::string& message_title) {
  // Arrays, strings and null are rejected here, before any member is read.
  if (!args.is_object())
    return error("Invalid arguments for command " + command + ": expected an object");
  DialogRequest request;
  // The message command requires `message` and falls back to `message_title` for its title; `kind`
  // keeps its default, which a message never uses.
  if (command == "shell:dialog.message") {
    std::optional<std::string> message = string_member(args, "message");
    if (!message) return invalid(command, "message", "a string");
    request.message = std::move(*message);
    auto title = optional_text(args, command, "title", message_title);
    if (!title) return Error{title.error()};
    request.title = *title;
    return request;
  }
  // The open and save commands fall back to an empty title.
  auto title = optional_text(args, command, "title", "");
  if (!title) return Error{title.error()};
  request.title = *title;
  // Save never reads "directory", so any value there is ignored.
  if (command == "shell:dialog.save") {
    request.kind = FileDialogKind::save_file;
    return request;
  }
  // Absent, null and boolean values are accepted. {"directory": "yes"} is an error, and
  // {"directory": null} opens a file picker.
  auto directory = args.find("directory");
  if (directory != args.end() && !directory->is_null() && !directory->is_boolean())
    return invalid(command, "directory", "true or false");
  // A folder picker is chosen only for an explicit true.
  const bool folder = directory != args.end() && directory->is_boolean() && directory->get<bool>();
  request.kind = folder ? FileDialogKind::open_folder : FileDialogKind::open_file;
  return request;
}

void choose_path(FileDialogKind kind, const std::string& title,
                 std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserAction action = kind == FileDialogKind::open_folder
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : kind == FileDialogKind::save_file ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), nullptr, action,
                                  kind == FileDialogKind::save_file ? "_Save" : "_Open", "_Cancel");
  // Choosing an existing file asks for confirmation before a path is ever reported.
  if (kind == FileDialogKind::save_file)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // The callback must outlive this call, so it moves to the heap; the response handler deletes it
  // after its single call.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // An accepted choice with no local filename reports none, exactly as a
                       // cancel does.
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = file;
                         g_free(file);
                       }
                     }
                     (*cb)(path);
                     delete cb;
                     // Drops the reference taken by gtk_file_chooser_native_new once the answer
                     // has been delivered.
                     g_object_unref(dialog);
                   }),
                   callback);
  // The dialog is neither modal nor attached to a parent, so the app's windows stay usable while
  // it is open.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message(const std::string& title, const std::string& message,
                  std::function<void()> done) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* callback = new std::function<void()>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     auto* cb = static_cast<std::function<void()>*>(data);
                     (*cb)();
                     delete cb;
                     // The dialog is destroyed only after `done` has run.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   callback);
  gtk_widget_show(dialog);
}

void choose_folder(const std::string& title, const std::string& start_folder,
                   std::function<void(Result<std::optional<std::string>>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  // Sets the folder the chooser opens in.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
  using Done = std::function<void(Result<std::optional<std::string>>)>;
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // The unique_ptr frees the callback when the handler returns.
                     std::unique_ptr<Done> cb(static_cast<Done*>(data));
                     // Cancelling or closing gives an empty optional, not an error.
                     Result<std::optional<std::string>> chosen = std::optional<std::string>();
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = std::optional<std::string>(file);
                         g_free(file);
                       } else {
                         // Accepted but without a local filename: this is the only case that
                         // reports an error.
                         chosen = error("That folder isn't on this computer.");
                       }
                     }
                     (*cb)(std::move(chosen));
                     g_object_unref(dialog);
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void ask_with_buttons(const std::string& title, const std::string& text,
                      const std::vector<std::string>& buttons,
                      std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  if (!buttons.empty()) {
    // The last button is the one that changes nothing: Enter never says yes by accident.
    gint last = static_cast<gint>(buttons.size() - 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), last);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), last));
  }
  struct Question {
    std::vector<std::string> buttons;
    std::function<void(std::optional<std::string>)> done;
  };
  // The buttons are copied so the handler can still map an index after the caller's vector is
  // gone.
  auto* question = new Question{buttons, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Question> asked(static_cast<Question*>(data));
                     std::optional<std::string> answer;
                     // With three buttons, response 1 answers buttons[1]. Closing the window sends
                     // a negative GTK response, which answers none.
                     if (response >= 0 && static_cast<size_t>(response) < asked->buttons.size())
                       answer = asked->buttons[static_cast<size_t>(response)];
                     asked->done(answer);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   question);
  // Keeps the question above other windows, since it has no parent window to sit on.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

namespace {

constexpr auto DIALOG_WAIT_LIMIT = std::chrono::hours(1);

// Posts `show` (which starts a dialog and calls back once) and waits for its answer.
template <class T>
T wait_for_dialog(T fallback, std::function<void(std::function<void(T)>)> show) {
  // The promise is shared with the main-thread lambda, so an answer that arrives after the time
  // limit still sets a live promise; it is simply never read.
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  // `show` runs on the main thread while this task blocks on the future.
  post_main([answer, show] { show([answer](T value) { answer->set_value(std::move(value)); }); });
  // Past the limit, the fallback is returned as if the dialog had been closed.
  if (future.wait_for(DIALOG_WAIT_LIMIT) != std::future_status::ready) return fallback;
  return future.get();
}

}  // namespace

Result<std::optional<std::string>> choose_folder_from_task(const std::string& title,
                                                           const std::string& start_folder) {
  using Chosen = Result<std::optional<std::string>>;
  // A named value rather than a temporary: GCC 12 at -O1 (the TSan build) takes the
  // temporary's string for uninitialized.
  std::optional<std::string> no_folder;
  // The fallback, no folder, reads to the caller like a cancelled picker.
  return wait_for_dialog<Chosen>(std::move(no_folder), [title, start_folder](auto done) {
    choose_folder(title, start_folder, done);
  });
}

std::optional<std::string> ask_with_buttons_from_task(const std::string& title,
                                                      const std::string& text,
                                                      const std::vector<std::string>& buttons) {
  // On timeout the answer is none, the same as closing without a button.
  return wait_for_dialog<std::optional<std::string>>(
      std::nullopt,
      [title, text, buttons](auto done) { ask_with_buttons(title, text, buttons, done); });
}

void run_dialog_command(const std::string& command, const Json& args, const CommandReply& reply,
                        const std::string&) {
  // The product name becomes the title of a message sent without one.
  Result<DialogRequest> request = read_dialog_args(command, args, shell().hooks.product_name);
  if (!request) {
    reply.reject(request.error());
    return;
  }
  if (command == "shell:dialog.message") {
    // A message resolves to null once it is closed.
    show_message(request->title, request->message, [reply] { reply.resolve(nullptr); });
    return;
  }
  // Open and save resolve to the chosen path, or to null when cancelled. The window label is not
  // used.
  choose_path(request->kind, request->title, [reply](std::optional<std::string> path) {
    reply.resolve(path ? Json(*path) : Json(nullptr));
  });
}

}  // namespace norv

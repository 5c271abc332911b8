#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include "shell/page_bridge.h"
#include "shell/windows.h"

namespace norv {
namespace {

Error invalid(const std::string& command, const char* key, const char* expected) {
  return error(std::string("Invalid argument ") + key + " for command " + command +
               ": expected " + expected);
}

// The member's text; `fallback` when it is missing or null; an error for any other type.
Result<std::string> optional_text(const Json& args, const std::string& command, const char* key,
                                  const char* fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::string(fallback);
  if (!it->is_string()) return invalid(command, key, "a string");
  return it->get<std::string>();
}

}  // namespace

Result<DialogRequest> read_dialog_args(const std::string& command, const Json& args) {
  if (!args.is_object()) return error("Invalid arguments for command " + command + ": expected an object");
  DialogRequest request;
  if (command == "shell:dialog.message") {
    auto message = args.find("message");
    if (message == args.end() || !message->is_string()) return invalid(command, "message", "a string");
    request.message = message->get<std::string>();
    auto title = optional_text(args, command, "title", "Norv");
    if (!title) return Error{title.error()};
    request.title = *title;
    return request;
  }
  auto title = optional_text(args, command, "title", "");
  if (!title) return Error{title.error()};
  request.title = *title;
  if (command == "shell:dialog.save") {
    request.kind = FileDialogKind::save_file;
    return request;
  }
  auto directory = args.find("directory");
  if (directory != args.end() && !directory->is_null() && !directory->is_boolean())
    return invalid(command, "directory", "true or false");
  const bool folder = directory != args.end() && directory->is_boolean() && directory->get<bool>();
  request.kind = folder ? FileDialogKind::open_folder : FileDialogKind::open_file;
  return request;
}

void choose_path(FileDialogKind kind, const std::string& title,
                 std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserAction action = kind == FileDialogKind::open_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : kind == FileDialogKind::save_file ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, action, kind == FileDialogKind::save_file ? "_Save" : "_Open", "_Cancel");
  if (kind == FileDialogKind::save_file)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = file;
        g_free(file);
      }
    }
    (*cb)(path);
    delete cb;
    g_object_unref(dialog);
  }), callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message(const std::string& title, const std::string& message, std::function<void()> done) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* callback = new std::function<void()>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
    auto* cb = static_cast<std::function<void()>*>(data);
    (*cb)();
    delete cb;
    gtk_widget_destroy(GTK_WIDGET(d));
  }), callback);
  gtk_widget_show(dialog);
}

void run_dialog_command(const std::string& command, const Json& args, const CommandReply& reply,
                        const std::string&) {
  Result<DialogRequest> request = read_dialog_args(command, args);
  if (!request) {
    reply.reject(request.error());
    return;
  }
  if (command == "shell:dialog.message") {
    show_message(request->title, request->message, [reply] { reply.resolve(nullptr); });
    return;
  }
  choose_path(request->kind, request->title, [reply](std::optional<std::string> path) {
    reply.resolve(path ? Json(*path) : Json(nullptr));
  });
}

}  // namespace norv

#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include "shell/page_bridge.h"
#include "shell/windows.h"

namespace norv {
namespace {

std::string text_arg(const Json& args, const char* key, const char* fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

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
  if (command == "shell:dialog.message") {
    auto it = args.find("message");
    if (it == args.end() || !it->is_string()) {
      reply.reject("Invalid argument message for command " + command + ": expected a string");
      return;
    }
    show_message(text_arg(args, "title", "Norv"), it->get<std::string>(), [reply] { reply.resolve(nullptr); });
    return;
  }
  FileDialogKind kind = command == "shell:dialog.save" ? FileDialogKind::save_file
                        : args.value("directory", false) ? FileDialogKind::open_folder
                                                         : FileDialogKind::open_file;
  choose_path(kind, text_arg(args, "title", ""), [reply](std::optional<std::string> path) {
    reply.resolve(path ? Json(*path) : Json(nullptr));
  });
}

}  // namespace norv

// File and message dialogs, shown without blocking the main loop. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace norv {

class CommandReply;

enum class FileDialogKind { open_file, open_folder, save_file };

// Calls `done` with the chosen path, or none when the user cancelled.
void choose_path(FileDialogKind kind, const std::string& title,
                 std::function<void(std::optional<std::string>)> done);

// Shows a message with one OK button; `done` runs when it is closed.
void show_message(const std::string& title, const std::string& message, std::function<void()> done);

// What a dialog command asks for, read from its arguments.
struct DialogRequest {
  FileDialogKind kind = FileDialogKind::open_file;  // unused for a message
  std::string title;
  std::string message;  // the message dialog's text
};

// Reads the arguments of one of the three dialog commands; a present argument of the
// wrong type is an error that names it and the command. A message without a title gets
// `message_title`. Pure.
Result<DialogRequest> read_dialog_args(const std::string& command, const Json& args,
                                       const std::string& message_title);

// A folder picker opened in `start_folder`: `done` gets the chosen folder's path (bytes,
// as the file system has them), none when closed without a choice, or an error when the
// chosen item is not on this computer.
void choose_folder(const std::string& title, const std::string& start_folder,
                   std::function<void(Result<std::optional<std::string>>)> done);

// A question with buttons of its own: `done` gets the clicked button's text, or none when
// the dialog was closed without one. The last button is the default and has the focus.
void ask_with_buttons(const std::string& title, const std::string& text,
                      const std::vector<std::string>& buttons,
                      std::function<void(std::optional<std::string>)> done);

// The two above, shown on the main thread and waited for from a task (at most an hour;
// then taken as closed without an answer). Never call these on the main thread.
Result<std::optional<std::string>> choose_folder_from_task(const std::string& title,
                                                           const std::string& start_folder);
std::optional<std::string> ask_with_buttons_from_task(const std::string& title,
                                                      const std::string& text,
                                                      const std::vector<std::string>& buttons);

// The page commands "shell:dialog.open" ({directory?, title?}), "shell:dialog.save"
// ({title?}) and "shell:dialog.message" ({message, title?}).
void run_dialog_command(const std::string& command, const Json& args, const CommandReply& reply,
                        const std::string& label);

}  // namespace norv

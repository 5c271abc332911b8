/*
 * Hands the server's standard error descriptor to a background task that logs each line under
 * "this computer".
 */
#include "local/server_output.h"

#include "base/line_reader.h"
#include "base/log.h"
#include "shell/main_thread.h"

namespace norv {

void log_server_output(int fd) {
  spawn_task("this computer log", [fd] {
    read_lines(fd, "this computer", [](std::string_view line) { log_line("this computer", line); });
  });
}

}  // namespace norv

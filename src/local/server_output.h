// The local server's standard error, logged line by line as "[norv] this computer: ...".
#pragma once

namespace norv {

// A task of its own: reads `fd` until the end of the stream, a read error or a line that
// is not valid UTF-8, logging each line. Closes `fd`.
void log_server_output(int fd);

}  // namespace norv

// The local server's standard error, logged line by line as "[norv] this computer: ...".
#pragma once

namespace norv {

// A task of its own: reads `fd` to the end of the stream (or a read error), logging each
// line (cut at 1 MiB, repaired when not UTF-8). Closes `fd`.
void log_server_output(int fd);

}  // namespace norv

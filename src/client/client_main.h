// The client's run: builds the built-in context, registers the hooks with the GTK
// application (single instance on the session bus) and runs the loop until an exit.
#pragma once

namespace norv {

// The process's exit status.
int client_main(int argc, char** argv);

}  // namespace norv

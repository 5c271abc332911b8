// The application shell's process-wide pieces: the built-in context and the GTK
// application. Set once at start-up on the main thread; read-only afterwards.
#pragma once

#include <gtk/gtk.h>

#include "manifest/app_context.h"

namespace norv {

struct Shell {
  const AppContext* context = nullptr;
  GtkApplication* gtk = nullptr;
};

Shell& shell();

}  // namespace norv

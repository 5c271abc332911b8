#include "client/client_main.h"

#include <openssl/ssl.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/log.h"
#include "client/app.h"
#include "client/app_folders.h"
#include "client/area_hooks.h"
#include "client/dispatcher.h"
#include "client/exit.h"
#include "client/startup.h"
#include "client/tray_events.h"
#include "manifest/app_context.h"
#include "manifest/identity.h"
#include "shell/dialogs.h"
#include "shell/display_loss.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/web_context.h"
#include "shell/windows.h"

namespace norv {
namespace {

void* context_thread_body(void* out) {
  *static_cast<AppContext**>(out) = new AppContext(build_app_context());
  return nullptr;
}

// The context is built on a thread with an 8 MiB stack and joined at once.
AppContext* build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  AppContext* context = nullptr;
  if (pthread_create(&thread, &attr, context_thread_body, &context) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::exit(101);
  }
  return context;
}

void on_startup(GApplication* application, gpointer) {
  g_application_hold(application);  // closing every window never ends the run
  if (auto failure = setup_app()) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 failure->c_str());
    std::exit(1);
  }
}

void on_activate(GApplication*, gpointer) {
  // The first activation is this launch itself; later ones are second launches.
  if (app().first_activation) {
    app().first_activation = false;
    return;
  }
  on_second_instance();
}

void on_shutdown(GApplication*, gpointer) { on_exit_event(); }

// A log-out, a terminal closing or Ctrl+C end the run as the tray's quit does, so a call's
// last part and its finish still reach the server.
gboolean on_end_signal(gpointer) {
  quit_norv();
  return G_SOURCE_CONTINUE;
}

// A folder of the client that is not the user's alone ends the run: said on standard error,
// and in a dialog when there is a display, the end waiting until it is closed.
int refuse_to_start(const std::string& refusal) {
  log_line("folders", refusal);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show_message("Norv", refusal, [loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 1;
}

}  // namespace

int client_main(int argc, char** argv) {
  // Before anything can start a thread: setting a variable is not safe while one reads.
  set_web_view_environment();
  app().arguments.assign(argv, argv + argc);
  // Before WebKit, the settings or the application could read or write there.
  if (std::optional<std::string> refusal = claim_app_folders()) return refuse_to_start(*refusal);
  // The shell needs a display; without one GTK would end the process with its own words.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "Norv couldn't start: no display could be opened%s%s\n",
                 display && *display ? " at " : " (DISPLAY is not set)", display ? display : "");
    return 1;
  }
  OPENSSL_init_ssl(0, nullptr);
  shell().hooks = shell_hooks_from(*build_context_on_big_stack());
  GtkApplication* application =
      gtk_application_new(std::string(APP_IDENTIFIER).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  shell().gtk = application;
  set_command_handler(invoke_handler);
  set_close_request_hook(on_main_window_event);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal_number, on_end_signal, nullptr);
  watch_display_loss(quit_norv);
  // The program takes no arguments of its own; a second launch only raises the window.
  int status = g_application_run(G_APPLICATION(application), argc > 0 ? 1 : 0, argv);
  return status != 0 ? status : exit_code();
}

}  // namespace norv

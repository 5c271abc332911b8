#include "shell/display_loss.h"

// Before Xlib's headers, whose macros (Status among them) would rewrite ours.
#include "shell/shell.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace norv {
namespace {

// The socket of a lost connection reads as ready for ever, and GDK's event source polls it:
// the main loop would wake at once, again and again, spinning a core until the run ends.
// A descriptor that never becomes ready takes its number, so the loop sleeps until real
// work comes. Xlib no longer reads or writes a connection it has marked broken.
void quiet_lost_connection(Display* display) {
  int never_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (never_ready < 0) return;
  ::dup3(never_ready, ConnectionNumber(display), O_CLOEXEC);
  ::close(never_ready);
}

int on_io_error(Display* display) {
  quiet_lost_connection(display);
  if (!shell().display_lost) {
    shell().display_lost = true;
    if (shell().display_lost_handler) shell().display_lost_handler();
  }
  return 0;  // Xlib then calls the exit handler below
}

// Xlib's default here is exit(1) (GDK's own handler even _exit(1)). Returning instead marks
// the connection broken: later calls on it fail quietly, and the main loop keeps running
// the work that ends the run.
void on_io_error_exit(Display*, void*) {}

}  // namespace

// Wayland's GDK aborts on a lost connection inside its event source, with no hook to
// intercept it: there, only what outlives the process (the children's guards) acts.
void watch_display_loss(std::function<void()> on_lost, GdkDisplay* display) {
  if (!display) display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  shell().display_lost_handler = std::move(on_lost);
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_io_error_exit, nullptr);
}

}  // namespace norv

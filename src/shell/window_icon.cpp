#include "shell/window_icon.h"

#include "shell/shell.h"

namespace norv {

void set_window_icon(GtkWindow* window) {
  // Made once from the shell's hooks and shared by every window; GTK refs it per window.
  static GdkPixbuf* icon = []() -> GdkPixbuf* {
    const RgbaImage& image = shell().hooks.window_icon;
    if (image.pixels.empty()) return nullptr;
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
  }();
  if (icon) gtk_window_set_icon(window, icon);
}

}  // namespace norv

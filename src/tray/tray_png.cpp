/*
 * Converts between RgbaImage and PNG bytes through gdk-pixbuf. encode_png wraps the image's own
 * pixel buffer in a pixbuf and saves it to a memory buffer. decode_png feeds the bytes to a PNG
 * loader and copies the rows out into a tightly packed image. Both report problems as errors
 * instead of throwing.
 */
#include "tray/tray_png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace norv {

Result<std::string> encode_png(const RgbaImage& image) {
  // The size check guarantees the pixbuf, with a row stride of width × 4, never reads past the
  // vector.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return error("The tray picture has no pixels.");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  if (!pixbuf) return error("The tray picture couldn't be encoded.");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* failure = nullptr;
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &failure, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // A failed save may leave no GError, hence the fallback reason.
    std::string why = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return error("The tray picture couldn't be encoded: " + why);
  }
  // The buffer is GLib memory, so it is copied out and then freed with g_free.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

Result<RgbaImage> decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return error("PNG pictures can't be read here.");
  GError* failure = nullptr;
  // Close is where the loader reports truncated data; if write fails the close is skipped, which
  // is why the error path closes the loader itself.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &failure) &&
            gdk_pixbuf_loader_close(loader, &failure);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Only 8-bit pictures with four channels pass, so a PNG without alpha is rejected.
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    std::string why = failure ? failure->message : "not an 8-bit RGBA picture";
    g_clear_error(&failure);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return error("The picture couldn't be read: " + why);
  }
  RgbaImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  // Pixbuf rows may be padded beyond width × 4, so rows are copied one at a time using the stride.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(&image.pixels[static_cast<size_t>(y) * image.width * 4],
                data + static_cast<size_t>(y) * static_cast<size_t>(stride), image.width * 4);
  }
  // The pixbuf belongs to the loader, so dropping the loader after the copy releases both.
  g_object_unref(loader);
  return image;
}

}  // namespace norv

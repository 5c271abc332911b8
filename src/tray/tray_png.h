// PNG encoding of RGBA pixels (gdk-pixbuf), for the tray host, which takes icons as files.
// No display needed; any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "tray/tray_icon.h"

namespace norv {

Result<std::string> encode_png(const RgbaImage& image);

// Reads a PNG back into RGBA pixels (tests, and checks of what was written).
Result<RgbaImage> decode_png(const std::string& bytes);

}  // namespace norv

// The tray picture and its activity badge, as RGBA pixels (4 bytes a pixel, rows top to
// bottom, not premultiplied). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/rgba_image.h"

namespace norv {

// The tray picture, 32 × 32: a sand rounded square (233, 197, 143) with a dark mark
// (23, 20, 15) on a transparent background.
RgbaImage tray_picture();

// Paints the badge in the bottom-right corner: a red disc of radius 0.22 × width with a
// soft edge and a white rim about one pixel wide. An empty image stays as it is.
void paint_badge(RgbaImage& image);

// The tray's icon: the picture, with the badge when `badge` is set.
Result<RgbaImage> tray_icon_image(bool badge);

}  // namespace norv

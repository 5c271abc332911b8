// An image as plain pixels, for icons made in code.
#pragma once

#include <cstdint>
#include <vector>

namespace norv {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, row by row
};

}  // namespace norv

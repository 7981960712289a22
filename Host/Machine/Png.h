// PNG files of 8-bit RGB images (libpng), for screen captures.
#pragma once

#include <cstdint>
#include <vector>

namespace krosim {

// Encodes width x height RGB triplets (row by row, top row first) as a PNG
// file. Throws std::runtime_error when libpng fails.
std::vector<uint8_t> EncodePngRgb(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace krosim

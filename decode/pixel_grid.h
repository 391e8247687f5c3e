#pragma once

#include <cstdint>
#include <vector>

#include "decode/geometry.h"

namespace torvane {

// A zero-filled 480 x 640 grid of signed 32-bit values, one per pixel.
class PixelGrid {
public:
    PixelGrid() : cells_(static_cast<std::size_t>(kImageRows) * kImageCols, 0) {}

    std::int32_t& at(int row, int col) { return cells_[static_cast<std::size_t>(row) * kImageCols + col]; }
    std::int32_t at(int row, int col) const {
        return cells_[static_cast<std::size_t>(row) * kImageCols + col];
    }

private:
    std::vector<std::int32_t> cells_;
};

}  // namespace torvane

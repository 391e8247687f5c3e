/*
 * A fixed 480 x 640 grid in one heap block, indexed row-major without bounds checks.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decode/geometry.h"

namespace torvane {

// A 480 x 640 grid of values, one per pixel, in one block.
template <typename T>
class PixelGrid {
public:
    enum class Fill { zeros, unset };

    // zeros value-initialises every cell. With unset, cells of a type like int stay indeterminate
    // until they are written.
    explicit PixelGrid(Fill fill)
        : cells_(fill == Fill::zeros ? new T[kPixels]() : new T[kPixels]) {}

    // Cell (2, 3) is at 2 * 640 + 3 = 1283.
    T& at(int row, int col) { return cells_[static_cast<std::size_t>(row) * kImageCols + col]; }
    T at(int row, int col) const { return cells_[static_cast<std::size_t>(row) * kImageCols + col]; }
    const T* row(int r) const { return cells_.get() + static_cast<std::size_t>(r) * kImageCols; }

private:
    static constexpr std::size_t kPixels = static_cast<std::size_t>(kImageRows) * kImageCols;
    std::unique_ptr<T[]> cells_;
};

}  // namespace torvane

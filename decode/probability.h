#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decode/geometry.h"

namespace torvane {

// Per-cell softmax of the detector volume, held [channel][cell row][cell
// column] over the fixed block of 65 x 60 x 80 values: nothing outside that
// block is ever read, so nothing outside it is kept.
struct ProbabilityVolume {
    static constexpr std::size_t kSize = static_cast<std::size_t>(kDetectorChannels) * kCellCount;

    // The values are left unset: cell_softmax writes every one.
    std::unique_ptr<float[]> values{new float[kSize]};

    float* plane(int channel) { return values.get() + static_cast<std::size_t>(channel) * kCellCount; }
    const float* plane(int channel) const {
        return values.get() + static_cast<std::size_t>(channel) * kCellCount;
    }
    float at(int channel, int cell_row, int cell_col) const {
        return plane(channel)[cell_row * kCellCols + cell_col];
    }
};

// The 480 x 640 pixel view of a ProbabilityVolume; it owns no storage.
class HeatMap {
public:
    explicit HeatMap(const ProbabilityVolume& volume) : volume_(volume) {}

    float operator()(int row, int col) const { return at(row_offset(row), col_offset(col)); }

    // A pixel's place in the volume is the sum of a part from its row and a
    // part from its column, so a window of pixels needs each part once.
    // Pixel coordinates are never negative: unsigned division by 8 is a shift.
    static std::size_t row_offset(int row) {
        const unsigned r = static_cast<unsigned>(row);
        return (r % kCellSize) * kCellSize * kCellCount + (r / kCellSize) * kCellCols;
    }
    static std::size_t col_offset(int col) {
        const unsigned c = static_cast<unsigned>(col);
        return (c % kCellSize) * kCellCount + c / kCellSize;
    }
    float at(std::size_t row_part, std::size_t col_part) const {
        return volume_.values[row_part + col_part];
    }

    const ProbabilityVolume& volume() const { return volume_; }

private:
    const ProbabilityVolume& volume_;
};

// `detector` is a dense row-major block of channels x cell_rows x cell_cols
// float32 values with at least 65 x 60 x 80 along those axes.
ProbabilityVolume cell_softmax(const float* detector, std::uint32_t channels,
                               std::uint32_t cell_rows, std::uint32_t cell_cols);

}  // namespace torvane

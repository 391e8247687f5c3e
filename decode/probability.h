#pragma once

#include <cstddef>
#include <memory>

#include "decode/geometry.h"

namespace torvane {

// Per-cell softmax of the detector volume over the fixed block of 65 x 60 x
// 80 values: nothing outside that block is ever read, so nothing outside it
// is kept. Each probability is exp(value) / (its cell's sum + 1e-05), the
// division in double precision. The volume keeps the exponentials and each
// cell's denominator and divides when a probability is read: most of them
// are only ever compared with the threshold, which needs no division
// (collect_candidates).
struct ProbabilityVolume {
    static constexpr std::size_t kSize = static_cast<std::size_t>(kDetectorChannels) * kCellCount;

    // The exponentials, [channel][cell row][cell column]; left unset until
    // cell_softmax writes every one.
    std::unique_ptr<float[]> values{new float[kSize]};
    // Each cell's sum of its 65 exponentials plus 1e-05, [cell row][cell column].
    std::unique_ptr<double[]> denominators{new double[kCellCount]};

    float* plane(int channel) { return values.get() + static_cast<std::size_t>(channel) * kCellCount; }
    const float* plane(int channel) const {
        return values.get() + static_cast<std::size_t>(channel) * kCellCount;
    }
    // The probability of channel `channel` at `cell` (cell row x 80 + cell column).
    float probability(int channel, int cell) const {
        return static_cast<float>(static_cast<double>(plane(channel)[cell]) / denominators[cell]);
    }
    float at(int channel, int cell_row, int cell_col) const {
        return probability(channel, cell_row * kCellCols + cell_col);
    }
};

// Where a pixel lies in the volume: the sum of a part from its row and a part
// from its column, in the channel and in the cell, so a window of pixels
// needs each part once.
struct PixelPart {
    std::size_t channel;
    std::size_t cell;
};

// The 480 x 640 pixel view of a ProbabilityVolume; it owns no storage.
class HeatMap {
public:
    explicit HeatMap(const ProbabilityVolume& volume) : volume_(volume) {}

    float operator()(int row, int col) const { return at(row_part(row), col_part(col)); }

    // Pixel coordinates are never negative: unsigned division by 8 is a shift.
    static PixelPart row_part(int row) {
        const unsigned r = static_cast<unsigned>(row);
        return {(r % kCellSize) * kCellSize, (r / kCellSize) * kCellCols};
    }
    static PixelPart col_part(int col) {
        const unsigned c = static_cast<unsigned>(col);
        return {c % kCellSize, c / kCellSize};
    }
    float at(PixelPart row, PixelPart col) const {
        return volume_.probability(static_cast<int>(row.channel + col.channel),
                                   static_cast<int>(row.cell + col.cell));
    }

    const ProbabilityVolume& volume() const { return volume_; }

private:
    const ProbabilityVolume& volume_;
};

// `detector` is the detector volume read row by row: the 80 values of cell
// row h of channel k lie one after another from detector + k * channel_step +
// h * row_step (counted in values; either step may be zero or negative), as
// in any aligned float32 array whose last axis steps by one value.
ProbabilityVolume cell_softmax(const float* detector, std::ptrdiff_t channel_step,
                               std::ptrdiff_t row_step);

}  // namespace torvane

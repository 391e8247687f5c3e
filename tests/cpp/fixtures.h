#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "decode/decode.h"

namespace torvane::test {

// The exact bit pattern of a float: equal bits, not merely equal values, so
// that -0.0 and 0.0 differ and NaN equals NaN.
inline std::uint32_t bits(float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

inline ::testing::AssertionResult same_bits(const Descriptor& actual, const Descriptor& expected) {
    for (int k = 0; k < kDescriptorChannels; ++k) {
        if (bits(actual[k]) != bits(expected[k])) {
            return ::testing::AssertionFailure()
                   << "value " << k << " is " << actual[k] << ", expected " << expected[k];
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult all_nan(const Descriptor& d) {
    for (int k = 0; k < kDescriptorChannels; ++k) {
        if (!std::isnan(d[k])) {
            return ::testing::AssertionFailure() << "value " << k << " is " << d[k];
        }
    }
    return ::testing::AssertionSuccess();
}

// A detector volume of any size, dense row-major, [channel][cell row][cell column].
struct DetectorVolume {
    int channels = kDetectorChannels;
    int rows = kCellRows;
    int cols = kCellCols;
    std::vector<float> data = std::vector<float>(static_cast<std::size_t>(channels) * rows * cols);

    DetectorVolume() = default;
    DetectorVolume(int k, int h, int w)
        : channels(k), rows(h), cols(w), data(static_cast<std::size_t>(k) * h * w) {}

    float& at(int k, int h, int w) {
        return data[(static_cast<std::size_t>(k) * rows + h) * cols + w];
    }

    ProbabilityVolume softmax() const {
        return cell_softmax(data.data(), static_cast<std::ptrdiff_t>(rows) * cols, cols);
    }
};

// A probability volume built directly, for heat maps of chosen values: every
// denominator is 1, so each value reads back unchanged.
inline ProbabilityVolume uniform_volume(float heat) {
    ProbabilityVolume volume;
    std::fill_n(volume.values.get(), ProbabilityVolume::kSize, heat);
    std::fill_n(volume.denominators.get(), kCellCount, 1.0);
    return volume;
}

inline void set_heat(ProbabilityVolume& volume, int row, int col, float heat) {
    const int channel = (row % kCellSize) * kCellSize + col % kCellSize;
    volume.values[(static_cast<std::size_t>(channel) * kCellRows + row / kCellSize) * kCellCols +
                  col / kCellSize] = heat;
}

// Finite non-zero values that differ from cell to cell and channel to
// channel, with both signs, so that a wrong cell, channel or weight shows in
// the result.
inline float cell_value(int row, int col, int k) {
    return static_cast<float>(2 * ((row * 131 + col * 71 + k * 17) % 997) - 995) / 64.0f;
}

// Calls f on every cell of the grid, row by row.
template <typename F>
void for_each_cell(DescriptorGrid& grid, F f) {
    for (int i = 0; i < grid.rows(); ++i) {
        for (int j = 0; j < grid.cols(); ++j) f(grid[i][j]);
    }
}

inline DescriptorGrid patterned_grid(int rows, int cols) {
    DescriptorGrid grid(rows, cols);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            for (int k = 0; k < kDescriptorChannels; ++k) grid[i][j][k] = cell_value(i, j, k);
        }
    }
    return grid;
}

inline DescriptorGrid zero_grid(int rows, int cols) {
    DescriptorGrid grid(rows, cols);
    for_each_cell(grid, [](Descriptor& cell) { cell.fill(0.0f); });
    return grid;
}

// The lowest and highest of i * step_i + j * step_j over i < count_i and
// j < count_j: the first places, relative to index (0, 0), that a strided
// layout spans.
struct Span {
    std::ptrdiff_t lowest;
    std::ptrdiff_t highest;
};

inline Span span_of(int count_i, std::ptrdiff_t step_i, int count_j, std::ptrdiff_t step_j) {
    const std::ptrdiff_t last_i = static_cast<std::ptrdiff_t>(count_i - 1) * step_i;
    const std::ptrdiff_t last_j = static_cast<std::ptrdiff_t>(count_j - 1) * step_j;
    return {std::min<std::ptrdiff_t>(0, last_i) + std::min<std::ptrdiff_t>(0, last_j),
            std::max<std::ptrdiff_t>(0, last_i) + std::max<std::ptrdiff_t>(0, last_j)};
}

// A strided layout of rows x cols cells of `channels` float32 values each,
// channel k of cell (i, j) at i * row_stride + j * col_stride + k *
// channel_stride bytes; by default each cell's channels lie in a row, as a
// volume whose cells lie together stores them. Each value is a signalling
// NaN whose payload names its place, so that a value read from the wrong
// place, or changed in any bit on the way, shows; where strides make values
// share memory, the value written last is what lies there.
struct StridedCells {
    StridedCells(int rows, int cols, int channels, std::ptrdiff_t row_stride,
                 std::ptrdiff_t col_stride, std::size_t misalign,
                 std::ptrdiff_t channel_stride = sizeof(float))
        : channel_stride(channel_stride), row_stride(row_stride), col_stride(col_stride) {
        const Span cells = span_of(rows, row_stride, cols, col_stride);
        const Span values = span_of(1, 0, channels, channel_stride);
        const std::ptrdiff_t lowest = cells.lowest + values.lowest;
        bytes.resize(misalign + static_cast<std::size_t>(cells.highest + values.highest - lowest) +
                     sizeof(float));
        first = bytes.data() + misalign - lowest;
        std::uint32_t name = 0;
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                for (int k = 0; k < channels; ++k) {
                    const std::uint32_t value = 0x7f800000u | ++name;
                    std::memcpy(place(i, j, k), &value, sizeof value);
                }
            }
        }
    }

    unsigned char* place(int i, int j, int k) {
        return first + i * row_stride + j * col_stride + k * channel_stride;
    }
    std::uint32_t bits_at(int i, int j, int k) {
        std::uint32_t value;
        std::memcpy(&value, place(i, j, k), sizeof value);
        return value;
    }
    CellFirstVolume volume() const { return {first, row_stride, col_stride}; }
    StridedVolume strided() const { return {first, channel_stride, row_stride, col_stride}; }

    std::ptrdiff_t channel_stride;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;
    std::vector<unsigned char> bytes;
    unsigned char* first;
};

using Pixel = std::pair<int, int>;  // (row, column)

// The cells that grid_nms kept, in raster order.
inline std::vector<Pixel> kept_pixels(const NmsGrids& grids) {
    std::vector<Pixel> kept;
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            if (grids.suppression_grid.at(r, c) == kKept) kept.emplace_back(r, c);
        }
    }
    return kept;
}

// Equal-score candidates along one pixel row, in raster order.
inline std::vector<ScoredPoint> equal_scores_in_row(int row, int first_col, int last_col) {
    std::vector<ScoredPoint> points;
    for (int c = first_col; c <= last_col; ++c) {
        points.push_back({static_cast<float>(row), static_cast<float>(c), 0.5f});
    }
    return points;
}

}  // namespace torvane::test

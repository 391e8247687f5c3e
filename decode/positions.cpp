/*
 * Turns (x, y) pairs into whole-pixel positions and records the extreme raw coordinates. For each
 * position it interpolates and normalises a descriptor. For the first three positions it also
 * prints the position in two scalings and the first three values of two descriptors: the
 * interpolated one and one taken from sample_descriptor.
 */
#include "decode/positions.h"

#include <algorithm>
#include <cmath>

#include "decode/diagnostic_line.h"
#include "decode/interpolate.h"
#include "decode/sampling.h"

namespace torvane {
namespace {

constexpr int kPrintedPositions = 3;

// Clamping before the cast keeps the int conversion in range; infinities become -1 or upper. The
// cast then truncates toward zero, so 12.7 gives 12, -0.5 gives 0 and 700 gives 640 when upper is
// 640. NaN passes through unchanged.
float whole_pixel(float coordinate, float upper) {
    if (std::isnan(coordinate)) return coordinate;
    return static_cast<float>(static_cast<std::int32_t>(std::clamp(coordinate, -1.0f, upper)));
}

void print_first_values(const Descriptor& d) {
    print_line(d[0], " ", d[1], " ", d[2], " ");
}

void print_position_lines(int i, const ScoredPoint& p) {
    // The row is mapped onto [-1, 1] across 480 rows, so row 240 gives 0.0; the column is mapped
    // the same way across 640.
    const double x_part = static_cast<double>(p.row / 240.0f) - 1.0;
    const double y_part = static_cast<double>(p.col / 320.0f) - 1.0;
    print_line("i = ", i, " x_part = ", x_part, " y_part = ", y_part);
    // These are the same cell coordinates that interpolate_descriptor computes.
    const float u = (p.row / static_cast<float>(kImageRows)) * static_cast<float>(kCellRows);
    const float v = (p.col / static_cast<float>(kImageCols)) * static_cast<float>(kCellCols);
    print_line("i = ", i, " x_part = ", u, " y_part = ", v);
}

}  // namespace

std::vector<ScoredPoint> read_positions(const float* pairs, std::int32_t count,
                                        CoordinateExtremes& extremes) {
    std::vector<ScoredPoint> positions;
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = pairs[2 * static_cast<std::size_t>(i)];
        const float y = pairs[2 * static_cast<std::size_t>(i) + 1];
        // Extremes compare the raw values before clamping. A NaN fails every comparison and
        // changes none of them.
        if (y > extremes.max_row) extremes.max_row = y;
        if (y < extremes.min_row) extremes.min_row = y;
        if (x > extremes.max_col) extremes.max_col = x;
        if (x < extremes.min_col) extremes.min_col = x;
        // Positions are stored row first (y, then x) with a score of zero.
        positions.push_back({whole_pixel(y, static_cast<float>(kImageRows)),
                             whole_pixel(x, static_cast<float>(kImageCols)), 0.0f});
    }
    return positions;
}

void print_extremes(const CoordinateExtremes& extremes) {
    // The row (y) extremes come first, under the labels max_x and min_x.
    print_line("max_x = ", extremes.max_row);
    print_line("min_x = ", extremes.min_row);
    print_line("max_y = ", extremes.max_col);
    print_line("min_y = ", extremes.min_col);
}

std::vector<Descriptor> describe_positions(const std::vector<ScoredPoint>& positions,
                                           const DescriptorGrid& grid) {
    std::vector<Descriptor> descriptors;
    descriptors.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const ScoredPoint& p = positions[i];
        const bool printed = i < kPrintedPositions;
        if (printed) print_position_lines(static_cast<int>(i), p);
        Descriptor d = interpolate_descriptor(grid, p);
        normalize_descriptor(d);
        if (printed) {
            print_first_values(d);
            // sample_descriptor takes the column before the row.
            Descriptor s = sample_descriptor(grid, {p.col, p.row});
            normalize_descriptor(s);
            print_first_values(s);
        }
        descriptors.push_back(d);
    }
    return descriptors;
}

}  // namespace torvane

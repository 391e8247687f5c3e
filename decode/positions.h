#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "decode/descriptor_grid.h"
#include "decode/records.h"

namespace torvane {

// Extremes of the raw coordinates. The maxima start at the smallest positive
// normal float, not the lowest finite one, and that shows in the printed lines.
struct CoordinateExtremes {
    float max_row = std::numeric_limits<float>::min();
    float min_row = std::numeric_limits<float>::max();
    float max_col = std::numeric_limits<float>::min();
    float min_col = std::numeric_limits<float>::max();
};

// Reads `count` (x, y) pairs, updates `extremes` with the raw values and
// returns whole-pixel positions (row = y, col = x, score 0). Coordinates are
// held in [-1, 640] for x and [-1, 480] for y before truncation toward zero;
// NaN stays NaN.
std::vector<ScoredPoint> read_positions(const float* pairs, std::int32_t count,
                                        CoordinateExtremes& extremes);

// The four "max_x = ", "min_x = ", "max_y = ", "min_y = " lines. The labels
// are the historical ones: the x lines report rows, the y lines columns.
void print_extremes(const CoordinateExtremes& extremes);

// The descriptor of every position, interpolated and normalised, printing the
// per-position lines for the first three.
std::vector<Descriptor> describe_positions(const std::vector<ScoredPoint>& positions,
                                           const DescriptorGrid& grid);

}  // namespace torvane

#pragma once

#include <cstdint>
#include <vector>

#include "decode/nms.h"
#include "decode/probability.h"
#include "decode/records.h"

namespace torvane {

struct RefinedPosition {
    float row;
    float col;
};

// The candidates that grid_nms kept, in raster order, each moved to its
// sub-pixel position when use_subpixel is set; scores stay those of the
// whole pixel.
std::vector<ScoredPoint> collect_survivors(const PixelGrid<std::int8_t>& suppression_grid,
                                           const PixelGrid<std::int32_t>& index_grid,
                                           const std::vector<ScoredPoint>& sorted_candidates,
                                           const HeatMap& heat, bool use_subpixel);

// Soft-argmax over the 3 x 3 neighbourhood of a whole-pixel position. A NaN
// heat value in the window makes both coordinates NaN.
RefinedPosition refine_subpixel(const HeatMap& heat, float row, float col);

// Keeps the first max_kepoint_num points; a negative count keeps them all.
void select_top_k(std::vector<ScoredPoint>& points, std::int32_t max_kepoint_num);

}  // namespace torvane

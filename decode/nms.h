#pragma once

#include <vector>

#include "decode/pixel_grid.h"
#include "decode/records.h"

namespace torvane {

// suppression_grid: -1 at every kept candidate, 0 elsewhere.
// index_grid: each candidate's position in the sorted list (0 elsewhere,
// so it is meaningful only where suppression_grid holds -1).
struct NmsGrids {
    PixelGrid suppression_grid;
    PixelGrid index_grid;
};

constexpr std::int32_t kUnvisited = 1;
constexpr std::int32_t kKept = -1;

// Visits `sorted` strongest first and keeps a candidate only if no candidate
// kept before it lies within kNmsRadius in both directions.
NmsGrids grid_nms(const std::vector<ScoredPoint>& sorted);

}  // namespace torvane

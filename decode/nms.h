#pragma once

#include <cstdint>
#include <vector>

#include "decode/pixel_grid.h"
#include "decode/records.h"

namespace torvane {

// suppression_grid: -1 at every kept candidate, 0 elsewhere; three states
// need no more than a byte.
// index_grid: each kept candidate's position in the sorted list. It is read
// only where suppression_grid holds -1, so no other cell of it is ever set.
struct NmsGrids {
    PixelGrid<std::int8_t> suppression_grid{PixelGrid<std::int8_t>::Fill::zeros};
    PixelGrid<std::int32_t> index_grid{PixelGrid<std::int32_t>::Fill::unset};
};

constexpr std::int8_t kUnvisited = 1;
constexpr std::int8_t kKept = -1;

// Visits `sorted` strongest first and keeps a candidate only if no candidate
// kept before it lies within kNmsRadius in both directions.
NmsGrids grid_nms(const std::vector<ScoredPoint>& sorted);

}  // namespace torvane

#pragma once

#include "decode/descriptor_grid.h"
#include "decode/records.h"

namespace torvane {

// Bilinear on cells anchored at pixel (8 i, 8 j), whatever the grid's real
// size; not normalised. Cell indices past the grid are held at its edge and a
// NaN coordinate yields NaN in every value. The grid must hold at least one cell.
Descriptor interpolate_descriptor(const DescriptorGrid& grid, const ScoredPoint& position);

}  // namespace torvane

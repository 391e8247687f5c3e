#pragma once

#include <vector>

#include "decode/descriptor_grid.h"
#include "decode/records.h"

namespace torvane {

// Bilinear sample of `grid` at a pixel position, spreading the image evenly
// over the cells; not normalised. Outside the grid's domain the position is
// held at its edge, so no cell outside the grid is read; a NaN coordinate
// yields NaN in every value. The grid must hold at least one cell.
Descriptor sample_descriptor(const DescriptorGrid& grid, const SamplePoint& point);

// Divides every value by the L2 norm: no epsilon, so zeros give NaN.
void normalize_descriptor(Descriptor& descriptor);

// One normalised descriptor per keypoint, sampled at (col, row), in order.
std::vector<Descriptor> describe_keypoints(const std::vector<ScoredPoint>& keypoints,
                                           const DescriptorGrid& grid);

// A descriptor with NaN in every value.
Descriptor nan_descriptor();

}  // namespace torvane

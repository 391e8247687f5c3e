#pragma once

#include <optional>
#include <vector>

#include "decode/descriptor_grid.h"
#include "decode/records.h"

namespace torvane {

// The four cells that sample_descriptor blends for a position on a grid of
// rows x cols cells, (row0, col0) to (row1, col1), and their weights w00
// (row0, col0), w01 (row0, col1), w10 (row1, col0) and w11 (row1, col1).
struct SampleCells {
    int row0;
    int col0;
    int row1;
    int col1;
    float w00;
    float w01;
    float w10;
    float w11;
};

// Outside the sampler's domain the position is held at the grid's edge, and
// every index stays inside the grid whatever its size; nothing for a NaN
// coordinate. The grid must hold at least one cell.
std::optional<SampleCells> sample_cells(int rows, int cols, const SamplePoint& point);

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

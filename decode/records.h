#pragma once

#include <array>
#include <vector>

#include "decode/geometry.h"

namespace torvane {

// A candidate or kept keypoint: its pixel position and heat value.
struct ScoredPoint {
    float row;
    float col;
    float score;
};

using Descriptor = std::array<float, kDescriptorChannels>;

// The descriptor volume cell first: grid[row][column] is one cell's Descriptor.
using DescriptorGrid = std::vector<std::vector<Descriptor>>;

// A pixel position handed to the sampler.
struct SamplePoint {
    float x;  // column
    float y;  // row
};

}  // namespace torvane

#pragma once

#include <array>

#include "decode/geometry.h"

namespace torvane {

// A candidate or kept keypoint: its pixel position and heat value.
struct ScoredPoint {
    float row;
    float col;
    float score;
};

using Descriptor = std::array<float, kDescriptorChannels>;

// A pixel position handed to the sampler.
struct SamplePoint {
    float x;  // column
    float y;  // row
};

}  // namespace torvane

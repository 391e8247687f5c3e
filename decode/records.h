#pragma once

#include <array>
#include <cstddef>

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

// A volume whose channels lie together in each cell, as a channel-last volume
// seen channel first, or one in Fortran order, stores them: the channels of
// cell (i, j) start i * row_stride + j * col_stride bytes after `first`, one
// float32 after another, at any alignment; the strides may be zero or
// negative.
struct CellFirstVolume {
    const void* first;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;
};

// A volume in any layout: channel k of cell (i, j) starts k * channel_stride
// + i * row_stride + j * col_stride bytes after `first`, at any alignment;
// the strides may be zero or negative.
struct StridedVolume {
    const void* first;
    std::ptrdiff_t channel_stride;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;
};

}  // namespace torvane

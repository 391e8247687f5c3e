#pragma once

#include <array>
#include <cstddef>

namespace torvane {

// One axis of a block copied out of a strided volume.
struct BlockAxis {
    int count;
    std::ptrdiff_t source_stride;  // bytes between neighbours in the source
    std::ptrdiff_t out_stride;     // values between neighbours in the copy
};

// Copies every value of a block of three axes from `source`, where value
// (0, 0, 0) starts, to `out`, bit for bit and at any alignment of the
// source. It walks the source in the order of its own strides, the largest
// outermost, so that a cache line of the source is used whole while it is
// in cache, whatever the layout; any stride may be zero or negative.
void copy_strided_block(const char* source, std::array<BlockAxis, 3> axes, float* out);

}  // namespace torvane

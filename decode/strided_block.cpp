/*
 * Copies a three-axis block of float32 values from a byte-strided source into `out`.
 * copy_strided_block orders the axes by the size of their source stride, then walks the two outer
 * axes and hands each innermost line to copy_line.
 */
#include "decode/strided_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace torvane {
namespace {

void copy_line(const char* source, const BlockAxis& axis, float* out) {
    // A line packed on both sides moves as one memcpy.
    if (axis.source_stride == sizeof(float) && axis.out_stride == 1) {
        std::memcpy(out, source, static_cast<std::size_t>(axis.count) * sizeof(float));
        return;
    }
    for (int i = 0; i < axis.count; ++i) {
        // Copying value by value through memcpy allows a source at any alignment.
        std::memcpy(out + i * axis.out_stride, source + i * axis.source_stride, sizeof(float));
    }
}

}  // namespace

void copy_strided_block(const char* source, std::array<BlockAxis, 3> axes, float* out) {
    // Each value keeps its output position whatever the axis order; the stable sort keeps axes of
    // equal stride in the order given.
    std::stable_sort(axes.begin(), axes.end(), [](const BlockAxis& a, const BlockAxis& b) {
        return std::abs(a.source_stride) > std::abs(b.source_stride);
    });
    const BlockAxis& outer = axes[0];
    const BlockAxis& middle = axes[1];
    for (int i = 0; i < outer.count; ++i) {
        for (int j = 0; j < middle.count; ++j) {
            copy_line(source + i * outer.source_stride + j * middle.source_stride, axes[2],
                      out + i * outer.out_stride + j * middle.out_stride);
        }
    }
}

}  // namespace torvane

/*
 * Reads (x, y) pairs from pixel_numpy and turns each into a whole-pixel position, keeping the raw
 * coordinate extremes and printing them. It interpolates and normalises one descriptor per
 * position from coarse_desc_numpy, then copies the descriptors row by row into a new (N, 256)
 * float32 array. Dense input is read in place; any other layout is first copied into row-major
 * order.
 */
#include "decode/extract_descriptor.h"

#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "decode/decode.h"
#include "decode/diagnostic_line.h"

namespace py = pybind11;

namespace torvane {
namespace {

// The product of all axis sizes. An empty shape gives 1.
std::ptrdiff_t value_count(const ArrayLayout& array) {
    return std::accumulate(array.shape.begin(), array.shape.end(), std::ptrdiff_t{1},
                           std::multiplies<std::ptrdiff_t>());
}

std::vector<ScoredPoint> load_positions(const ArrayLayout& pixel_numpy,
                                        CoordinateExtremes& extremes) {
    axis_size(pixel_numpy, 0);  // unused, but a 0-d array fails here, on axis 0
    // Only the size of axis 1 sets the number of positions; axis 0 may have any size.
    const std::ptrdiff_t count = axis_size(pixel_numpy, 1);
    if (count > std::numeric_limits<std::int32_t>::max()) {
        refuse(pixel_numpy, "pixel_numpy", "have at most 2147483647 positions along its second axis");
    }
    // The check counts all values, not just axis 0. Shape (1, 4) holds 4 values, fewer than 8, and
    // is refused. Shape (4, 3) holds 12, at least 6, and is accepted; its first 6 values in
    // row-major order are read as three pairs.
    if (value_count(pixel_numpy) < 2 * count) {
        refuse(pixel_numpy, "pixel_numpy",
               "hold at least 2 \u00d7 " + std::to_string(count) + " values for its " +
                   std::to_string(count) + " positions along its second axis");
    }
    const auto positions = static_cast<std::int32_t>(count);
    // A dense array is read straight from its buffer. Otherwise row_major_values copies exactly
    // the first 2 * count values in row-major order.
    if (pixel_numpy.dense) {
        return read_positions(reinterpret_cast<const float*>(pixel_numpy.data), positions,
                              extremes);
    }
    const std::vector<float> pairs =
        row_major_values(pixel_numpy, 2 * static_cast<std::size_t>(positions));
    return read_positions(pairs.data(), positions, extremes);
}

}  // namespace

FloatArray extract_descriptor(const FloatArray& pixel_numpy, const FloatArray& coarse_desc_numpy) {
    DiagnosticOutput lines;  // one way to standard output for the call's lines
    const ArrayLayout pixels = layout_of(pixel_numpy);
    const ArrayLayout volume = layout_of(coarse_desc_numpy);
    CoordinateExtremes extremes;
    const std::vector<ScoredPoint> positions = load_positions(pixels, extremes);
    print_extremes(extremes);
    const DescriptorGrid grid =
        load_descriptor_grid(volume, "coarse_desc_numpy", positions.size());
    const std::vector<Descriptor> descriptors = describe_positions(positions, grid);

    const py::ssize_t n = static_cast<py::ssize_t>(descriptors.size());
    FloatArray result({n, static_cast<py::ssize_t>(kDescriptorChannels)});
    float* out = result.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        std::memcpy(out + i * kDescriptorChannels, descriptors[i].data(), sizeof(Descriptor));
    }
    return result;
}

}  // namespace torvane

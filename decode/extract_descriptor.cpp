#include "decode/extract_descriptor.h"

#include <cstring>
#include <limits>
#include <vector>

#include "decode/decode.h"

namespace py = pybind11;

namespace torvane {
namespace {

std::vector<ScoredPoint> load_positions(const FloatArray& pixel_numpy,
                                        CoordinateExtremes& extremes) {
    py::buffer_info view = pixel_numpy.request();
    pixel_numpy.shape(0);  // unused, but a 0-d array fails here, on axis 0
    const py::ssize_t count = pixel_numpy.shape(1);
    if (count > std::numeric_limits<std::int32_t>::max()) {
        refuse(pixel_numpy, "pixel_numpy", "have at most 2147483647 positions along its second axis");
    }
    if (pixel_numpy.size() < 2 * count) {
        refuse(pixel_numpy, "pixel_numpy",
               "hold at least 2 \u00d7 " + std::to_string(count) + " values for its " +
                   std::to_string(count) + " positions along its second axis");
    }
    FloatArray dense = dense_prefix(pixel_numpy, 2 * count);
    if (!dense.is(pixel_numpy)) view = dense.request();
    return read_positions(static_cast<const float*>(view.ptr), static_cast<std::int32_t>(count),
                          extremes);
}

}  // namespace

FloatArray extract_descriptor(const FloatArray& pixel_numpy, const FloatArray& coarse_desc_numpy) {
    CoordinateExtremes extremes;
    const std::vector<ScoredPoint> positions = load_positions(pixel_numpy, extremes);
    print_extremes(extremes);
    const DescriptorGrid grid =
        load_descriptor_grid(coarse_desc_numpy, "coarse_desc_numpy", positions.size());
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

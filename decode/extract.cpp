/*
 * Turns a detector volume and a descriptor volume into Python arrays of keypoints, descriptors and
 * scores. extract opens one DiagnosticOutput so that every line the call prints shares one route
 * to standard output. It then checks the detector volume and runs a softmax over each cell,
 * selects keypoints from the resulting heat map, and only then loads the descriptor volume, sized
 * by the keypoint count. Finally it samples a descriptor at each keypoint and packs three new
 * float32 arrays.
 */
#include "decode/extract.h"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "decode/decode.h"
#include "decode/diagnostic_line.h"

namespace py = pybind11;

namespace torvane {
namespace {

// The detector volume may be larger than 65 x 60 x 80 on its first three axes, but not smaller.
// Each axis count must also fit in 32 bits.
ProbabilityVolume load_probability_volume(const ArrayLayout& semi_numpy) {
    const std::ptrdiff_t channels = axis_size(semi_numpy, 0);
    const std::ptrdiff_t cell_rows = axis_size(semi_numpy, 1);
    const std::ptrdiff_t cell_cols = axis_size(semi_numpy, 2);
    if (channels < kDetectorChannels || cell_rows < kCellRows || cell_cols < kCellCols) {
        refuse(semi_numpy, "semi_numpy",
               "have at least 65 \u00d7 60 \u00d7 80 values along its first three axes");
    }
    require_unit_trailing_axes(semi_numpy, "semi_numpy");
    constexpr std::ptrdiff_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
    if (channels > kMaxCount || cell_rows > kMaxCount || cell_cols > kMaxCount) {
        refuse(semi_numpy, "semi_numpy",
               "have at most 4294967295 values along each of its first three axes");
    }
    // Where dense_rows accepts the layout, cell_softmax reads the caller's buffer in place with
    // the array's own channel and row steps, so nothing is copied.
    if (const std::optional<RowSteps> steps = dense_rows(semi_numpy)) {
        return cell_softmax(reinterpret_cast<const float*>(semi_numpy.data), steps->channel,
                            steps->row);
    }
    // A copied block holds 60 x 80 cells, not the array's own rows and columns.
    const std::unique_ptr<float[]> block = [&] {
        // A layout that keeps a cell's channels together gets the dedicated copier; any other
        // layout is copied by walking its strides.
        if (const std::optional<CellFirstVolume> cells = cells_together(semi_numpy)) {
            return channel_first_detector(*cells);
        }
        return copy_detector_block(strided(semi_numpy));
    }();
    // In the copied block, channel k of cell (r, c) sits at k * 4800 + r * 80 + c. For example,
    // channel 3 of cell (2, 5) is at 14400 + 160 + 5 = 14565.
    return cell_softmax(block.get(), kCellCount, kCellCols);
}

std::vector<ScoredPoint> select_keypoints(const HeatMap& heat, int max_kepoint_num,
                                          bool use_subpixel, float conf_thresh) {
    std::vector<ScoredPoint> candidates = collect_candidates(heat, conf_thresh);
    // grid_nms visits candidates in list order and keeps the first one in each window, so the
    // order must be set before suppression runs.
    order_for_suppression(candidates);
    std::vector<ScoredPoint> keypoints;
    {
        const NmsGrids grids = grid_nms(candidates);
        // Survivors are found through index_grid, which holds a value only where suppression_grid
        // marks a kept candidate.
        keypoints = collect_survivors(grids.suppression_grid, grids.index_grid, candidates, heat,
                                      use_subpixel);
        order_survivors(keypoints, max_kepoint_num);
    }  // the grids go before the cut
    select_top_k(keypoints, max_kepoint_num);
    return keypoints;
}

float* new_array(std::vector<FloatArray>& arrays, std::vector<py::ssize_t> shape) {
    arrays.emplace_back(std::move(shape));
    return arrays.back().mutable_data();
}

py::tuple pack_outputs(const std::vector<ScoredPoint>& keypoints,
                       const std::vector<Descriptor>& descriptors) {
    const py::ssize_t n = static_cast<py::ssize_t>(keypoints.size());
    std::vector<FloatArray> arrays;
    arrays.reserve(3);
    // xy holds x (the column) before y (the row). With no keypoints, the arrays have shapes (0,
    // 2), (0, 256) and (0,).
    float* xy = new_array(arrays, {n, 2});
    float* values = new_array(arrays, {n, kDescriptorChannels});
    float* scores = new_array(arrays, {n});
    for (py::ssize_t i = 0; i < n; ++i) {
        xy[2 * i] = keypoints[i].col;
        xy[2 * i + 1] = keypoints[i].row;
        // Row i of the descriptor array begins at float i * 256 and takes one whole Descriptor.
        // descriptors must therefore hold at least n entries.
        std::memcpy(values + i * kDescriptorChannels, descriptors[i].data(), sizeof(Descriptor));
        scores[i] = keypoints[i].score;
    }
    return py::make_tuple(arrays[0], arrays[1], arrays[2]);
}

}  // namespace

py::tuple extract(const FloatArray& semi_numpy, const FloatArray& coarse_desc,
                  int max_kepoint_num, bool use_subpixel, float conf_thresh) {
    DiagnosticOutput lines;  // one way to standard output for the call's lines
    const ArrayLayout detector = layout_of(semi_numpy);
    const ArrayLayout descriptor_volume = layout_of(coarse_desc);
    const ProbabilityVolume volume = load_probability_volume(detector);
    const std::vector<ScoredPoint> keypoints =
        select_keypoints(HeatMap(volume), max_kepoint_num, use_subpixel, conf_thresh);
    // The descriptor volume is checked only after keypoint selection, so a bad coarse_desc is
    // refused after the detector work has been done.
    const DescriptorGrid grid =
        load_descriptor_grid(descriptor_volume, "coarse_desc", keypoints.size());
    const std::vector<Descriptor> descriptors = describe_keypoints(keypoints, grid);
    return pack_outputs(keypoints, descriptors);
}

}  // namespace torvane

#include "decode/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvane {

Descriptor nan_descriptor() {
    Descriptor d;
    d.fill(std::numeric_limits<float>::quiet_NaN());
    return d;
}

namespace {

struct AxisCells {
    int first;
    int second;
    float first_weight;
    float second_weight;
};

// The two cells that grid coordinate g blends along an axis of `count` cells,
// g held between 0 and `last` (count - 1 in single precision). Past 2^24
// cells `last` can round above the last index, and a float of 2^31 or more
// has no int, so the index is held inside the axis as an integer; below that
// the holding changes nothing.
AxisCells axis_cells(float g, float last, int count) {
    g = std::clamp(g, 0.0f, last);
    const int last_index = count - 1;
    const float below = floorf(g);
    const int first = static_cast<double>(below) < static_cast<double>(last_index)
                          ? static_cast<int>(below)
                          : last_index;
    return {first, std::min(first + 1, last_index), static_cast<float>(first + 1) - g,
            g - static_cast<float>(first)};
}

}  // namespace

std::optional<SampleCells> sample_cells(int rows, int cols, const SamplePoint& point) {
    const float R = static_cast<float>(rows);
    const float K = static_cast<float>(cols);
    const float s = 480.0f / R;
    const float W = K * s;
    const float H = s * R;
    const float h = s * 0.5f;

    float a = point.x - h;
    a = a + 0.5f;
    a = a + a;
    a = a / ((W - h) - 0.5f);
    const float nx = a - 1.0f;
    float b = point.y - h;
    b = b + 0.5f;
    b = b + b;
    b = b / ((H - h) - 0.5f);
    const float ny = b - 1.0f;

    const float gx = (K - 1.0f) * ((nx + 1.0f) * 0.5f);
    const float gy = ((ny + 1.0f) * 0.5f) * (R - 1.0f);
    if (std::isnan(gx) || std::isnan(gy)) return std::nullopt;
    const AxisCells x = axis_cells(gx, K - 1.0f, cols);
    const AxisCells y = axis_cells(gy, R - 1.0f, rows);
    return SampleCells{y.first,
                       x.first,
                       y.second,
                       x.second,
                       x.first_weight * y.first_weight,
                       x.second_weight * y.first_weight,
                       x.first_weight * y.second_weight,
                       x.second_weight * y.second_weight};
}

Descriptor sample_descriptor(const DescriptorGrid& grid, const SamplePoint& point) {
    const std::optional<SampleCells> cells =
        sample_cells(static_cast<int>(grid.size()), static_cast<int>(grid[0].size()), point);
    if (!cells) return nan_descriptor();
    const Descriptor& c00 = grid[cells->row0][cells->col0];
    const Descriptor& c01 = grid[cells->row0][cells->col1];
    const Descriptor& c10 = grid[cells->row1][cells->col0];
    const Descriptor& c11 = grid[cells->row1][cells->col1];
    Descriptor out;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        out[k] = ((c00[k] * cells->w00 + c01[k] * cells->w01) + c10[k] * cells->w10) +
                 c11[k] * cells->w11;
    }
    return out;
}

void normalize_descriptor(Descriptor& d) {
    // Eight interleaved partial sums, folded in a fixed order: the order of
    // these additions decides the last bit of every returned value.
    constexpr int kLanes = 8;
    float partial[kLanes];
    for (int j = 0; j < kLanes; ++j) partial[j] = d[j] * d[j];
    for (int m = kLanes; m < kDescriptorChannels; m += kLanes) {
        for (int j = 0; j < kLanes; ++j) partial[j] = partial[j] + d[m + j] * d[m + j];
    }
    for (int j = 0; j < kLanes / 2; ++j) partial[j] = partial[j] + partial[j + kLanes / 2];
    const float sum = (partial[0] + partial[2]) + (partial[1] + partial[3]);
    const float norm = std::sqrt(sum);
    for (float& v : d) v = v / norm;
}

std::vector<Descriptor> describe_keypoints(const std::vector<ScoredPoint>& keypoints,
                                           const DescriptorGrid& grid) {
    std::vector<Descriptor> descriptors;
    if (keypoints.empty()) return descriptors;
    descriptors.reserve(keypoints.size());
    for (const ScoredPoint& p : keypoints) {
        Descriptor d = sample_descriptor(grid, {p.col, p.row});
        normalize_descriptor(d);
        descriptors.push_back(d);
    }
    return descriptors;
}

}  // namespace torvane

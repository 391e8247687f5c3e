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

Descriptor sample_descriptor(const DescriptorGrid& grid, const SamplePoint& point) {
    const int rows = static_cast<int>(grid.size());
    const int cols = static_cast<int>(grid[0].size());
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

    float gx = (K - 1.0f) * ((nx + 1.0f) * 0.5f);
    float gy = ((ny + 1.0f) * 0.5f) * (R - 1.0f);
    if (std::isnan(gx) || std::isnan(gy)) return nan_descriptor();
    gx = std::clamp(gx, 0.0f, K - 1.0f);
    gy = std::clamp(gy, 0.0f, R - 1.0f);

    const int x0 = static_cast<int>(floorf(gx));
    const int y0 = static_cast<int>(floorf(gy));
    const int x1 = std::min(x0 + 1, cols - 1);
    const int y1 = std::min(y0 + 1, rows - 1);
    const Descriptor& c00 = grid[y0][x0];
    const Descriptor& c01 = grid[y0][x1];
    const Descriptor& c10 = grid[y1][x0];
    const Descriptor& c11 = grid[y1][x1];

    const float wx0 = static_cast<float>(x0 + 1) - gx;
    const float wx1 = gx - static_cast<float>(x0);
    const float wy0 = static_cast<float>(y0 + 1) - gy;
    const float wy1 = gy - static_cast<float>(y0);
    const float w00 = wx0 * wy0;
    const float w01 = wx1 * wy0;
    const float w10 = wx0 * wy1;
    const float w11 = wx1 * wy1;

    Descriptor out;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        out[k] = ((c00[k] * w00 + c01[k] * w01) + c10[k] * w10) + c11[k] * w11;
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

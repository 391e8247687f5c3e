#include "decode/survivors.h"

#include <cmath>

namespace torvane {

std::vector<ScoredPoint> collect_survivors(const PixelGrid& suppression_grid,
                                           const PixelGrid& index_grid,
                                           const std::vector<ScoredPoint>& sorted_candidates,
                                           const HeatMap& heat, bool use_subpixel) {
    std::vector<ScoredPoint> survivors;
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            if (suppression_grid.at(r, c) != kKept) continue;
            ScoredPoint p = sorted_candidates[index_grid.at(r, c)];
            if (use_subpixel) {
                const RefinedPosition refined = refine_subpixel(heat, p.row, p.col);
                p.row = refined.row;
                p.col = refined.col;
            }
            survivors.push_back(p);
        }
    }
    return survivors;
}

RefinedPosition refine_subpixel(const HeatMap& heat, float row, float col) {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(col);
    const float centre = heat(r, c);
    float weights = 0.0f;
    float row_moment = 0.0f;
    float col_moment = 0.0f;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr;
            const int cc = c + dc;
            if (rr < 0 || rr >= kImageRows || cc < 0 || cc >= kImageCols) continue;
            const float d = heat(rr, cc) - centre;
            const float w = static_cast<float>(exp(static_cast<double>(d) / kRefineTemperature));
            weights = weights + w;
            row_moment = row_moment + static_cast<float>(dr) * w;
            col_moment = col_moment + static_cast<float>(dc) * w;
        }
    }
    return {row + row_moment / weights, col + col_moment / weights};
}

void select_top_k(std::vector<ScoredPoint>& points, std::int32_t max_kepoint_num) {
    if (max_kepoint_num < 0) return;
    if (static_cast<std::size_t>(max_kepoint_num) < points.size()) {
        points.resize(static_cast<std::size_t>(max_kepoint_num));
    }
}

}  // namespace torvane

#include "decode/survivors.h"

#include <cmath>
#include <cstring>

namespace torvane {

std::vector<ScoredPoint> collect_survivors(const PixelGrid<std::int8_t>& suppression_grid,
                                           const PixelGrid<std::int32_t>& index_grid,
                                           const std::vector<ScoredPoint>& sorted_candidates,
                                           const HeatMap& heat, bool use_subpixel) {
    // Positions in the sorted list of the kept candidates, in raster order.
    // Kept cells are sparse and every other cell is 0, so the scan skips
    // eight cells at a time while they are all 0.
    std::vector<std::int32_t> kept;
    constexpr int kStride = sizeof(std::uint64_t);
    static_assert(kImageCols % kStride == 0, "rows are scanned in whole words");
    for (int r = 0; r < kImageRows; ++r) {
        const std::int8_t* cells = suppression_grid.row(r);
        for (int c0 = 0; c0 < kImageCols; c0 += kStride) {
            std::uint64_t word;
            std::memcpy(&word, cells + c0, sizeof word);
            if (word == 0) continue;
            for (int c = c0; c < c0 + kStride; ++c) {
                if (cells[c] == kKept) kept.push_back(index_grid.at(r, c));
            }
        }
    }

    // The records lie scattered over the sorted list; asking for them a few
    // survivors ahead hides most of the wait.
    constexpr std::size_t kLookahead = 16;
    std::vector<ScoredPoint> survivors;
    survivors.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i + kLookahead < kept.size()) __builtin_prefetch(&sorted_candidates[kept[i + kLookahead]]);
        ScoredPoint p = sorted_candidates[kept[i]];
        if (use_subpixel) {
            const RefinedPosition refined = refine_subpixel(heat, p.row, p.col);
            p.row = refined.row;
            p.col = refined.col;
        }
        survivors.push_back(p);
    }
    return survivors;
}

RefinedPosition refine_subpixel(const HeatMap& heat, float row, float col) {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(col);
    const PixelPart row_parts[3] = {HeatMap::row_part(r - 1), HeatMap::row_part(r),
                                    HeatMap::row_part(r + 1)};
    const PixelPart col_parts[3] = {HeatMap::col_part(c - 1), HeatMap::col_part(c),
                                    HeatMap::col_part(c + 1)};
    const float centre = heat.at(row_parts[1], col_parts[1]);
    float weights = 0.0f;
    float row_moment = 0.0f;
    float col_moment = 0.0f;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr;
            const int cc = c + dc;
            if (rr < 0 || rr >= kImageRows || cc < 0 || cc >= kImageCols) continue;
            const float d = heat.at(row_parts[dr + 1], col_parts[dc + 1]) - centre;
            // exp(0) is exactly 1: the centre, and any neighbour of equal heat,
            // needs no call.
            const float w = d == 0.0f ? 1.0f
                                      : static_cast<float>(exp(static_cast<double>(d) / kRefineTemperature));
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

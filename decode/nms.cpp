/*
 * Marks every candidate's pixel as unvisited, then walks the list in order. Each candidate still
 * unvisited is kept, and every pixel in its 5 x 5 window is zeroed, which clears later candidates
 * nearby.
 */
#include "decode/nms.h"

namespace torvane {

NmsGrids grid_nms(const std::vector<ScoredPoint>& sorted) {
    NmsGrids grids;
    for (const ScoredPoint& p : sorted) {
        // Coordinates are truncated to int and must lie within the 480 x 640 grid.
        grids.suppression_grid.at(static_cast<int>(p.row), static_cast<int>(p.col)) = kUnvisited;
    }
    const int count = static_cast<int>(sorted.size());
    for (int i = 0; i < count; ++i) {
        const int r = static_cast<int>(sorted[i].row);
        const int c = static_cast<int>(sorted[i].col);
        // This skips a candidate zeroed by an earlier window, and also a duplicate whose pixel an
        // earlier copy has already marked as kept.
        if (grids.suppression_grid.at(r, c) != kUnvisited) continue;
        for (int dr = -kNmsRadius; dr <= kNmsRadius; ++dr) {
            for (int dc = -kNmsRadius; dc <= kNmsRadius; ++dc) {
                const int rr = r + dr;
                const int cc = c + dc;
                if (rr >= 0 && rr < kImageRows && cc >= 0 && cc < kImageCols) {
                    grids.suppression_grid.at(rr, cc) = 0;
                }
            }
        }
        // The mark is set after the window, since the window also zeroes the candidate's own
        // pixel.
        grids.suppression_grid.at(r, c) = kKept;
        // Only kept cells are ever read, so only they get their position.
        grids.index_grid.at(r, c) = i;
    }
    return grids;
}

}  // namespace torvane

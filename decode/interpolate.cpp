/*
 * Blends the four descriptor cells around a pixel position, weighting each by the position's
 * distance from it in cell units.
 */
#include "decode/interpolate.h"

#include <algorithm>
#include <cmath>

#include "decode/sampling.h"

namespace torvane {

Descriptor interpolate_descriptor(const DescriptorGrid& grid, const ScoredPoint& position) {
    // Row 100 gives u = 100 / 480 * 60 = 12.5. That yields i0 = 12 and fu = 0.5, so rows 12 and 13
    // weigh equally.
    const float u = (position.row / static_cast<float>(kImageRows)) * static_cast<float>(kCellRows);
    const float v = (position.col / static_cast<float>(kImageCols)) * static_cast<float>(kCellCols);
    if (std::isnan(u) || std::isnan(v)) return nan_descriptor();
    const float i0f = floorf(u);
    const float j0f = floorf(v);
    const float fu = u - i0f;
    const float fv = v - j0f;

    // grid[0] is read here, so the grid needs at least one row.
    const int last_row = static_cast<int>(grid.size()) - 1;
    const int last_col = static_cast<int>(grid[0].size()) - 1;
    const int i0 = static_cast<int>(i0f);
    const int j0 = static_cast<int>(j0f);
    // Row 479 gives u = 59.875, and ib is held at 59 on a 60-row grid. Row -1 gives i0 = -1, and
    // both ia and ib become 0. Either way the weights still sum to one.
    const int ia = std::clamp(i0, 0, last_row);
    const int ib = std::clamp(i0 + 1, 0, last_row);
    const int ja = std::clamp(j0, 0, last_col);
    const int jb = std::clamp(j0 + 1, 0, last_col);
    const Descriptor& a00 = grid[ia][ja];
    const Descriptor& a10 = grid[ib][ja];
    const Descriptor& a01 = grid[ia][jb];
    const Descriptor& a11 = grid[ib][jb];

    const float gu = 1.0f - fu;
    const float gv = 1.0f - fv;
    Descriptor out;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        // e blends the two rows in column ja and f blends them in column jb; the result then
        // blends e and f across the columns.
        const float e = a00[k] * gu + a10[k] * fu;
        const float f = a01[k] * gu + a11[k] * fu;
        out[k] = e * gv + f * fv;
    }
    return out;
}

}  // namespace torvane

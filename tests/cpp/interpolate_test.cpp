#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Descriptor interpolate_at(const DescriptorGrid& grid, float row, float col) {
    return interpolate_descriptor(grid, {row, col, 0.0f});
}

// The fixed-grid blend of a position whose four cells lie in the grid, each
// step one single-precision operation, in this order.
Descriptor expected_interpolation(const DescriptorGrid& grid, float row, float col) {
    const float u = (row / 480.0f) * 60.0f;
    const float v = (col / 640.0f) * 80.0f;
    const int i0 = static_cast<int>(floorf(u));
    const int j0 = static_cast<int>(floorf(v));
    const float fu = u - static_cast<float>(i0);
    const float fv = v - static_cast<float>(j0);
    const Descriptor& a00 = grid[i0][j0];
    const Descriptor& a10 = grid[i0 + 1][j0];
    const Descriptor& a01 = grid[i0][j0 + 1];
    const Descriptor& a11 = grid[i0 + 1][j0 + 1];
    Descriptor d;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        const float e = a00[k] * (1.0f - fu) + a10[k] * fu;
        const float f = a01[k] * (1.0f - fu) + a11[k] * fu;
        d[k] = e * (1.0f - fv) + f * fv;
    }
    return d;
}

TEST(InterpolateDescriptor, MatchesTheStepwiseBlendWhereAllFourCellsExist) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    for (int r = 0; r <= 471; ++r) {
        for (int c = 0; c <= 631; ++c) {
            const float row = static_cast<float>(r);
            const float col = static_cast<float>(c);
            ASSERT_TRUE(same_bits(interpolate_at(grid, row, col),
                                  expected_interpolation(grid, row, col)))
                << "row " << r << ", column " << c;
        }
    }
}

// Cells stay anchored at pixel (8 i, 8 j) whatever the grid's real size.
TEST(InterpolateDescriptor, KeepsTheFixedAnchorsOnASmallerGrid) {
    const DescriptorGrid grid = patterned_grid(30, 40);
    for (int r = 0; r <= 231; ++r) {
        for (int c = 0; c <= 311; c += 3) {
            const float row = static_cast<float>(r);
            const float col = static_cast<float>(c);
            ASSERT_TRUE(same_bits(interpolate_at(grid, row, col),
                                  expected_interpolation(grid, row, col)))
                << "row " << r << ", column " << c;
        }
    }
}

TEST(InterpolateDescriptor, MultiplesOfEightTakeTheirCellUnchanged) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    for (int i = 0; i <= 58; ++i) {
        for (int j = 0; j <= 78; ++j) {
            ASSERT_TRUE(same_bits(interpolate_at(grid, 8.0f * i, 8.0f * j), grid[i][j]))
                << i << ", " << j;
        }
    }
}

// Value 0 or 1 by the parity of the cell's row (values 0, 1) and column
// (values 2, 3), so one of each pair reads back the fraction itself.
DescriptorGrid parity_grid() {
    DescriptorGrid grid = zero_grid(60, 80);
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 80; ++j) {
            grid[i][j][0] = static_cast<float>(i % 2);
            grid[i][j][1] = static_cast<float>(1 - i % 2);
            grid[i][j][2] = static_cast<float>(j % 2);
            grid[i][j][3] = static_cast<float>(1 - j % 2);
        }
    }
    return grid;
}

// The row fraction comes from (r / 480) * 60, which on ten rows lies one
// unit in the last place off r / 8; the column fraction is always exact.
TEST(InterpolateDescriptor, RowFractionIsOffEighthsOnTenRows) {
    const DescriptorGrid grid = parity_grid();
    std::vector<int> off_rows;
    for (int r = 0; r <= 471; ++r) {
        const Descriptor d = interpolate_at(grid, static_cast<float>(r), 0.0f);
        const float fu = d[(r / 8) % 2 == 0 ? 0 : 1];
        if (fu != static_cast<float>(r % 8) / 8.0f) off_rows.push_back(r);
    }
    EXPECT_EQ(off_rows, (std::vector<int>{63, 125, 126, 127, 241, 243, 245, 250, 252, 254}));
    EXPECT_EQ(interpolate_at(grid, 63.0f, 0.0f)[1], 0.8749995f);
    for (int c = 0; c <= 631; ++c) {
        const Descriptor d = interpolate_at(grid, 0.0f, static_cast<float>(c));
        ASSERT_EQ(d[(c / 8) % 2 == 0 ? 2 : 3], static_cast<float>(c % 8) / 8.0f) << c;
    }
}

// Row 20, column 12: u = 2.5 and v = 1.5, so every weight is one half,
// first along the grid's rows, then along its columns.
TEST(InterpolateDescriptor, BlendsAlongRowsThenColumns) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    Descriptor expected;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        const float e = grid[2][1][k] * 0.5f + grid[3][1][k] * 0.5f;
        const float f = grid[2][2][k] * 0.5f + grid[3][2][k] * 0.5f;
        expected[k] = e * 0.5f + f * 0.5f;
    }
    EXPECT_TRUE(same_bits(interpolate_at(grid, 20.0f, 12.0f), expected));
}

// Odd whole numbers: blending a cell with itself at fractions in eighths is
// exact, so a position held at the grid's edge reads back that edge's cells.
DescriptorGrid integer_grid(int rows, int cols) {
    DescriptorGrid grid = patterned_grid(rows, cols);
    for_each_cell(grid, [](Descriptor& cell) {
        for (float& v : cell) v = v * 64.0f;
    });
    return grid;
}

struct HeldCase {
    std::string name;
    int grid_rows;
    int grid_cols;
    float row;
    float col;
    int cell_row;
    int cell_col;
};

class InterpolateDescriptorHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(InterpolateDescriptorHeld, CellIndicesStayInsideTheGrid) {
    const HeldCase& p = GetParam();
    const DescriptorGrid grid = integer_grid(p.grid_rows, p.grid_cols);
    EXPECT_TRUE(same_bits(interpolate_at(grid, p.row, p.col), grid[p.cell_row][p.cell_col]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterpolateDescriptorHeld,
    ::testing::Values(HeldCase{"LastPixel", 60, 80, 479.0f, 639.0f, 59, 79},
                      HeldCase{"LastRefinedKeypoint", 60, 80, 476.0f, 636.0f, 59, 79},
                      HeldCase{"UpperClampOfPositions", 60, 80, 480.0f, 640.0f, 59, 79},
                      HeldCase{"LowerClampOfPositions", 60, 80, -1.0f, -1.0f, 0, 0},
                      HeldCase{"TopRight", 60, 80, -1.0f, 640.0f, 0, 79},
                      HeldCase{"BottomLeft", 60, 80, 480.0f, -1.0f, 59, 0},
                      HeldCase{"PastASmallerGrid", 30, 40, 232.0f, 312.0f, 29, 39},
                      HeldCase{"FarPastASmallerGrid", 30, 40, 479.0f, 639.0f, 29, 39},
                      HeldCase{"OneCellAtOrigin", 1, 1, 0.0f, 0.0f, 0, 0},
                      HeldCase{"OneCellInside", 1, 1, 100.0f, 200.0f, 0, 0},
                      HeldCase{"OneCellFarCorner", 1, 1, 479.0f, 639.0f, 0, 0}),
    [](const auto& info) { return info.param.name; });

// A row held at the first or last cell row still blends along the columns.
TEST(InterpolateDescriptor, HeldRowsBlendAlongColumnsOnly) {
    const DescriptorGrid grid = integer_grid(60, 80);
    for (const auto& [row, cell_row] : {std::pair{-1.0f, 0}, std::pair{479.0f, 59}}) {
        for (int c = 0; c <= 631; ++c) {
            const float fv = static_cast<float>(c % 8) / 8.0f;
            Descriptor expected;
            for (int k = 0; k < kDescriptorChannels; ++k) {
                expected[k] =
                    grid[cell_row][c / 8][k] * (1.0f - fv) + grid[cell_row][c / 8 + 1][k] * fv;
            }
            ASSERT_TRUE(same_bits(interpolate_at(grid, row, static_cast<float>(c)), expected))
                << "row " << row << ", column " << c;
        }
    }
}

TEST(InterpolateDescriptor, NaNCoordinateGivesNaNEverywhere) {
    for (const DescriptorGrid& grid : {patterned_grid(60, 80), patterned_grid(1, 1)}) {
        EXPECT_TRUE(all_nan(interpolate_at(grid, kNaN, 100.0f)));
        EXPECT_TRUE(all_nan(interpolate_at(grid, 100.0f, kNaN)));
        EXPECT_TRUE(all_nan(interpolate_at(grid, kNaN, kNaN)));
    }
}

}  // namespace
}  // namespace torvane::test

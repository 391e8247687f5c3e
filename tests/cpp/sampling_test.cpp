#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Weights {
    float gx;
    float gy;
    int x0;
    int y0;
    float w00;
    float w01;
    float w10;
    float w11;
};

// The grid coordinates and weights of a position, each step one
// single-precision operation, in the order that defines the sampler.
Weights weights_at(int rows, int cols, float x, float y) {
    const float R = static_cast<float>(rows);
    const float K = static_cast<float>(cols);
    const float s = 480.0f / R;
    const float W = K * s;
    const float H = s * R;
    const float h = s * 0.5f;
    float a = x - h;
    a = a + 0.5f;
    a = a + a;
    a = a / ((W - h) - 0.5f);
    const float nx = a - 1.0f;
    float b = y - h;
    b = b + 0.5f;
    b = b + b;
    b = b / ((H - h) - 0.5f);
    const float ny = b - 1.0f;
    Weights w;
    w.gx = (K - 1.0f) * ((nx + 1.0f) * 0.5f);
    w.gy = ((ny + 1.0f) * 0.5f) * (R - 1.0f);
    w.x0 = static_cast<int>(floorf(w.gx));
    w.y0 = static_cast<int>(floorf(w.gy));
    const float wx0 = static_cast<float>(w.x0 + 1) - w.gx;
    const float wx1 = w.gx - static_cast<float>(w.x0);
    const float wy0 = static_cast<float>(w.y0 + 1) - w.gy;
    const float wy1 = w.gy - static_cast<float>(w.y0);
    w.w00 = wx0 * wy0;
    w.w01 = wx1 * wy0;
    w.w10 = wx0 * wy1;
    w.w11 = wx1 * wy1;
    return w;
}

// The blend of the four cells for a position inside the sampler's domain.
Descriptor expected_blend(const DescriptorGrid& grid, float x, float y) {
    const int rows = static_cast<int>(grid.size());
    const int cols = static_cast<int>(grid[0].size());
    const Weights w = weights_at(rows, cols, x, y);
    EXPECT_TRUE(w.x0 >= 0 && w.x0 <= cols - 2 && w.y0 >= 0 && w.y0 <= rows - 2)
        << "(" << x << ", " << y << ") lies outside the domain";
    const Descriptor& c00 = grid[w.y0][w.x0];
    const Descriptor& c01 = grid[w.y0][w.x0 + 1];
    const Descriptor& c10 = grid[w.y0 + 1][w.x0];
    const Descriptor& c11 = grid[w.y0 + 1][w.x0 + 1];
    Descriptor d;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        d[k] = ((c00[k] * w.w00 + c01[k] * w.w01) + c10[k] * w.w10) + c11[k] * w.w11;
    }
    return d;
}

// True when `actual` rounds to `literal` at the literal's own number of
// significant digits; a literal without a decimal point is exact.
::testing::AssertionResult matches_digits(float actual, const char* literal) {
    const double value = std::strtod(literal, nullptr);
    if (std::string(literal).find_first_of(".e") == std::string::npos) {
        if (actual == value) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << " is not " << literal;
    }
    int digits = 0;
    bool leading = true;
    for (const char* c = literal; *c != '\0' && *c != 'e'; ++c) {
        if (*c < '0' || *c > '9') continue;
        if (leading && *c == '0') continue;
        leading = false;
        ++digits;
    }
    const double exponent = std::floor(std::log10(std::fabs(value)));
    const double tolerance = 0.5 * std::pow(10.0, exponent - digits + 1);
    if (std::fabs(actual - value) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << literal;
}

struct WeightCase {
    float x;
    float y;
    const char* gx;
    const char* gy;
    int row0;
    int col0;
    const char* w[4];  // w00, w01, w10, w11
};

class SampleDescriptorWeights : public ::testing::TestWithParam<WeightCase> {};

// One-hot cells make the result carry the four weights themselves:
// value m holds 1 in the cell of weight m only.
TEST_P(SampleDescriptorWeights, MatchTheWorkedTable) {
    const WeightCase& p = GetParam();
    DescriptorGrid grid = zero_grid(60, 80);
    grid[p.row0][p.col0][0] = 1.0f;
    grid[p.row0][p.col0 + 1][1] = 1.0f;
    grid[p.row0 + 1][p.col0][2] = 1.0f;
    grid[p.row0 + 1][p.col0 + 1][3] = 1.0f;
    const Descriptor d = sample_descriptor(grid, {p.x, p.y});

    const Weights expected = weights_at(60, 80, p.x, p.y);
    EXPECT_EQ(expected.x0, p.col0);
    EXPECT_EQ(expected.y0, p.row0);
    EXPECT_TRUE(matches_digits(expected.gx, p.gx));
    EXPECT_TRUE(matches_digits(expected.gy, p.gy));
    const float exact[4] = {expected.w00, expected.w01, expected.w10, expected.w11};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(d[m], exact[m]) << "w" << m / 2 << m % 2;
        EXPECT_TRUE(matches_digits(d[m], p.w[m])) << "w" << m / 2 << m % 2;
    }
    for (int k = 4; k < kDescriptorChannels; ++k) ASSERT_EQ(d[k], 0.0f) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleDescriptorWeights,
    ::testing::Values(
        WeightCase{3.5f, 3.5f, "0", "0", 0, 0, {"1", "0", "0", "0"}},
        WeightCase{4.0f, 4.0f, "0.06215572", "0.06203941", 0, 0,
                   {"0.879661", "0.05829962", "0.0581833", "0.003856104"}},
        WeightCase{100.0f, 50.0f, "11.99607", "5.769716", 5, 11,
                   {"0.0009059166", "0.2293783", "0.00302799", "0.7666878"}},
        WeightCase{636.0f, 476.0f, "78.62707", "58.62776", 58, 78,
                   {"0.1388197", "0.2334185", "0.2341128", "0.3936491"}}),
    [](const auto& info) {
        return "At" + std::to_string(static_cast<int>(info.param.x)) + "_" +
               std::to_string(static_cast<int>(info.param.y));
    });

// Every whole pixel from the domain's lower edge to its upper edge, and the
// single-precision edges themselves, keep the bits of the stepwise blend.
TEST(SampleDescriptor, MatchesTheStepwiseBlendInsideTheDomain) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    for (int y = 4; y <= 478; ++y) {
        for (int x = 4; x <= 638; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            ASSERT_TRUE(same_bits(sample_descriptor(grid, {fx, fy}), expected_blend(grid, fx, fy)))
                << "at (" << x << ", " << y << ")";
        }
    }
    const SamplePoint edges[] = {{3.4999812f, 3.4999859f}, {3.5f, 3.5f}, {638.99994f, 478.99997f},
                                 {3.75f, 478.5f}, {638.25f, 3.625f}, {319.3f, 240.7f}};
    for (const SamplePoint& p : edges) {
        EXPECT_TRUE(same_bits(sample_descriptor(grid, p), expected_blend(grid, p.x, p.y)))
            << "at (" << p.x << ", " << p.y << ")";
    }
}

// The weight of the second column is gx less the first column's index, so
// a one-hot grid reads gx back.
float grid_x(int rows, int cols, int first_col, float x, float y_on_first_row) {
    DescriptorGrid grid = zero_grid(rows, cols);
    grid[0][first_col + 1][0] = 1.0f;
    return static_cast<float>(first_col) + sample_descriptor(grid, {x, y_on_first_row})[0];
}

// The upper edge is sharp: x = 638.99994 still maps inside the last pair of
// columns.
TEST(SampleDescriptor, MapsJustBelowTheUpperEdgeInside) {
    EXPECT_TRUE(matches_digits(grid_x(60, 80, 78, 638.99994f, 3.5f), "78.99999"));
}

// On 30 x 40 cells s = 16: x = 7.5 maps to the first column and
// x = 638.99994 to 38.999996.
TEST(SampleDescriptor, SpreadsTheImageOverASmallerGrid) {
    const DescriptorGrid grid = patterned_grid(30, 40);
    EXPECT_TRUE(same_bits(sample_descriptor(grid, {7.5f, 7.5f}), grid[0][0]));
    EXPECT_TRUE(matches_digits(grid_x(30, 40, 38, 638.99994f, 7.5f), "38.999996"));
    for (int y = 8; y <= 478; y += 5) {
        for (int x = 8; x <= 638; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            ASSERT_TRUE(same_bits(sample_descriptor(grid, {fx, fy}), expected_blend(grid, fx, fy)))
                << "at (" << x << ", " << y << ")";
        }
    }
    for (const SamplePoint& p : {SamplePoint{7.5f, 7.5f}, SamplePoint{638.99994f, 478.99997f}}) {
        EXPECT_TRUE(same_bits(sample_descriptor(grid, p), expected_blend(grid, p.x, p.y)))
            << "at (" << p.x << ", " << p.y << ")";
    }
}

// A weight of 0 does not skip its cell: all four cells are blended.
TEST(SampleDescriptor, BlendsAllFourCellsEvenAtZeroWeight) {
    DescriptorGrid grid = patterned_grid(60, 80);
    grid[0][1][7] = kInf;
    grid[1][0][8] = kNaN;
    const Descriptor d = sample_descriptor(grid, {3.5f, 3.5f});
    EXPECT_TRUE(std::isnan(d[7]));
    EXPECT_TRUE(std::isnan(d[8]));
    EXPECT_EQ(d[9], grid[0][0][9]);
}

struct EdgeCase {
    std::string name;
    SamplePoint point;
    int row;  // the one cell whose values come back
    int col;
};

class SampleDescriptorOutsideTheDomain : public ::testing::TestWithParam<EdgeCase> {};

// Outside the domain the position is held at the grid's edge: a refined
// keypoint between 3.0 and 3.5 takes the first cell, x = 639 the last column.
TEST_P(SampleDescriptorOutsideTheDomain, TakesTheNearestEdgeCell) {
    const EdgeCase& p = GetParam();
    const DescriptorGrid grid = patterned_grid(60, 80);
    EXPECT_TRUE(same_bits(sample_descriptor(grid, p.point), grid[p.row][p.col]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleDescriptorOutsideTheDomain,
    ::testing::Values(EdgeCase{"RefinedToThree", {3.0f, 3.0f}, 0, 0},
                      EdgeCase{"JustBelowTheLowerEdge", {3.25f, 3.4999f}, 0, 0},
                      EdgeCase{"LowerEdgeInSinglePrecision", {3.4999812f, 3.4999859f}, 0, 0},
                      EdgeCase{"LastPixel", {639.0f, 479.0f}, 59, 79},
                      EdgeCase{"PastTheImage", {640.0f, 480.0f}, 59, 79},
                      EdgeCase{"LastColumnFirstRow", {639.0f, 3.5f}, 0, 79},
                      EdgeCase{"FirstColumnLastRow", {3.5f, 479.0f}, 59, 0},
                      EdgeCase{"FarOutside", {700.0f, -50.0f}, 0, 79},
                      EdgeCase{"Infinite", {-kInf, kInf}, 59, 0}),
    [](const auto& info) { return info.param.name; });

TEST(SampleDescriptor, LowerEdgeOfOneAxisTakesTheFirstColumnOrRow) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    for (float low : {3.0f, 3.25f, 3.4999f}) {
        for (float other : {4.0f, 100.25f, 250.0f, 478.5f}) {
            EXPECT_TRUE(same_bits(sample_descriptor(grid, {low, other}),
                                  sample_descriptor(grid, {3.5f, other})))
                << "x = " << low << ", y = " << other;
            EXPECT_TRUE(same_bits(sample_descriptor(grid, {other, low}),
                                  sample_descriptor(grid, {other, 3.5f})))
                << "x = " << other << ", y = " << low;
        }
    }
}

DescriptorGrid mirrored_columns(const DescriptorGrid& grid) {
    DescriptorGrid mirrored(grid.rows(), grid.cols());
    for (int i = 0; i < grid.rows(); ++i) {
        for (int j = 0; j < grid.cols(); ++j) mirrored[i][j] = grid[i][grid.cols() - 1 - j];
    }
    return mirrored;
}

DescriptorGrid mirrored_rows(const DescriptorGrid& grid) {
    DescriptorGrid mirrored(grid.rows(), grid.cols());
    for (int i = 0; i < grid.rows(); ++i) {
        for (int j = 0; j < grid.cols(); ++j) mirrored[i][j] = grid[grid.rows() - 1 - i][j];
    }
    return mirrored;
}

// Held at the last column, x = 639 weighs that column by exactly 1, as
// x = 3.5 weighs the first column of the mirrored grid.
TEST(SampleDescriptor, UpperEdgeOfOneAxisTakesTheLastColumnOrRow) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    const DescriptorGrid by_columns = mirrored_columns(grid);
    const DescriptorGrid by_rows = mirrored_rows(grid);
    for (float high : {639.0f, 700.0f}) {
        for (float y : {4.0f, 100.25f, 250.0f, 478.5f}) {
            EXPECT_TRUE(same_bits(sample_descriptor(grid, {high, y}),
                                  sample_descriptor(by_columns, {3.5f, y})))
                << "x = " << high << ", y = " << y;
        }
    }
    for (float high : {479.0f, 500.0f}) {
        for (float x : {4.0f, 100.25f, 320.0f, 638.5f}) {
            EXPECT_TRUE(same_bits(sample_descriptor(grid, {x, high}),
                                  sample_descriptor(by_rows, {x, 3.5f})))
                << "x = " << x << ", y = " << high;
        }
    }
}

TEST(SampleDescriptor, NaNCoordinateGivesNaNEverywhere) {
    const DescriptorGrid grids[] = {patterned_grid(60, 80), patterned_grid(1, 1)};
    const SamplePoint points[] = {{kNaN, 100.0f}, {100.0f, kNaN}, {kNaN, kNaN}};
    for (const DescriptorGrid& grid : grids) {
        for (const SamplePoint& p : points) {
            EXPECT_TRUE(all_nan(sample_descriptor(grid, p))) << grid.size() << " rows";
        }
    }
}

TEST(SampleDescriptor, OneCellGridGivesThatCellAnywhere) {
    const DescriptorGrid grid = patterned_grid(1, 1);
    const SamplePoint points[] = {{0.0f, 0.0f}, {3.0f, 3.0f}, {320.0f, 240.0f}, {639.0f, 479.0f},
                                  {-5.0f, 1000.0f}};
    for (const SamplePoint& p : points) {
        EXPECT_TRUE(same_bits(sample_descriptor(grid, p), grid[0][0])) << p.x << ", " << p.y;
    }
}

// A single column has no second column to blend: any x gives what x = 3.5
// gives on a grid of that column twice.
TEST(SampleDescriptor, OneColumnGridBlendsAlongRowsOnly) {
    const DescriptorGrid grid = patterned_grid(60, 1);
    DescriptorGrid doubled(60, 2);
    for (int i = 0; i < 60; ++i) doubled[i][0] = doubled[i][1] = grid[i][0];
    for (float x : {0.0f, 3.5f, 320.0f, 639.0f}) {
        for (float y : {3.5f, 4.0f, 100.25f, 478.5f}) {
            EXPECT_TRUE(same_bits(sample_descriptor(grid, {x, y}),
                                  sample_descriptor(doubled, {3.5f, y})))
                << x << ", " << y;
        }
    }
}

// A single row of 80 cells: s = 480, so the image covers only the first
// columns; within them the blend weighs two neighbouring cells of row 0.
TEST(SampleDescriptor, OneRowGridBlendsAlongColumnsOnly) {
    DescriptorGrid grid = zero_grid(1, 80);
    grid[0][0][0] = 1.0f;
    grid[0][1][1] = 1.0f;
    for (float x : {400.0f, 639.0f}) {
        for (float y : {0.0f, 240.0f, 479.0f}) {
            const Weights w = weights_at(1, 80, x, y);
            ASSERT_EQ(w.x0, 0);
            const Descriptor d = sample_descriptor(grid, {x, y});
            EXPECT_EQ(d[0], 1.0f - w.gx) << x << ", " << y;
            EXPECT_EQ(d[1], w.gx) << x << ", " << y;
        }
    }
    const DescriptorGrid patterned = patterned_grid(1, 80);
    for (float x : {0.0f, 100.0f, 239.0f}) {
        EXPECT_TRUE(same_bits(sample_descriptor(patterned, {x, 240.0f}), patterned[0][0])) << x;
    }
}

struct HugeGrid {
    const char* name;
    int rows;
    int cols;
};

class SampleCellsOfHugeGrids : public ::testing::TestWithParam<HugeGrid> {};

// Beyond 2^24 cells an axis's last index is not a float: the clamp bound
// rounds past it, and from 2^31 up the floor has no int. The cells must stay
// inside the grid all the same; only the indices are computed, so no such
// grid is allocated.
TEST_P(SampleCellsOfHugeGrids, StayInsideTheGrid) {
    const HugeGrid& g = GetParam();
    const float positions[] = {-kInf, -1e30f, 0.0f, 3.5f, 320.0f, 639.0f, 1e30f, kInf};
    for (float x : positions) {
        for (float y : positions) {
            const std::optional<SampleCells> cells = sample_cells(g.rows, g.cols, {x, y});
            if (!cells) continue;  // a NaN grid coordinate reads no cell
            EXPECT_TRUE(0 <= cells->row0 && cells->row0 <= cells->row1 && cells->row1 < g.rows)
                << x << ", " << y << ": rows " << cells->row0 << " and " << cells->row1;
            EXPECT_TRUE(0 <= cells->col0 && cells->col0 <= cells->col1 && cells->col1 < g.cols)
                << x << ", " << y << ": columns " << cells->col0 << " and " << cells->col1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SampleCellsOfHugeGrids,
    ::testing::Values(HugeGrid{"RowsPast2To24", 16777219, 1}, HugeGrid{"ColumnsPast2To24", 1, 16777219},
                      HugeGrid{"BothPast2To24", 16777219, 16777219},
                      HugeGrid{"MostRows", 2147483647, 2}, HugeGrid{"MostColumns", 2, 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

// At the far edge of a huge axis the position is held at the last cell.
TEST(SampleCells, FarEdgeOfAHugeAxisIsItsLastCell) {
    const std::optional<SampleCells> cells = sample_cells(16777219, 2147483647, {kInf, kInf});
    ASSERT_TRUE(cells);
    EXPECT_EQ(cells->row0, 16777218);
    EXPECT_EQ(cells->row1, 16777218);
    EXPECT_EQ(cells->col0, 2147483646);
    EXPECT_EQ(cells->col1, 2147483646);
}

}  // namespace
}  // namespace torvane::test

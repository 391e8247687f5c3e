/*
 * Tests that build_descriptor_grid prints its size line before it asks for the data, and that it
 * rearranges the source into a rows-by-columns grid of kDescriptorChannels values per cell. The
 * data comes as a plain channel-first pointer, as a strided source from StridedCells, or as its
 * whole-cell volume. Strides are in bytes and may be negative, zero, or not a multiple of a float.
 * Values are compared as bit patterns, so NaN and negative zero are checked as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

// A grid's height and width; either may be zero.
struct GridSize {
    int rows;
    int cols;
};

class BuildDescriptorGrid : public ::testing::TestWithParam<GridSize> {};

// Each value of the volume is its own flat index, so every grid value names
// the place it was read from.
TEST_P(BuildDescriptorGrid, RearrangesTheVolumeCellFirstAndPrintsItsSize) {
    const int rows = GetParam().rows;
    const int cols = GetParam().cols;
    // The volume is channel-major, then rows, then columns, so grid[i][j][k] must read flat index
    // (k*rows+i)*cols+j; for a 2x3 grid, grid[1][2][1] reads (1*2+1)*3+2 = 11.
    std::vector<float> volume(static_cast<std::size_t>(kDescriptorChannels) * rows * cols);
    for (std::size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<float>(i);
    int requests = 0;

    ::testing::internal::CaptureStdout();
    // The callback counts its calls, so the test can require exactly one request for the data.
    const DescriptorGrid grid = build_descriptor_grid(rows, cols, [&] {
        ++requests;
        return volume.data();
    });
    const std::string line =
        "dim_desc_1 = " + std::to_string(rows) + " dim_desc_2 = " + std::to_string(cols) + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(requests, 1);

    ASSERT_EQ(grid.size(), static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        ASSERT_EQ(grid[i].size(), static_cast<std::size_t>(cols));
        for (int j = 0; j < cols; ++j) {
            for (int k = 0; k < kDescriptorChannels; ++k) {
                ASSERT_EQ(grid[i][j][k], static_cast<float>((k * rows + i) * cols + j))
                    << i << ", " << j << ", " << k;
            }
        }
    }
}

// The zero-row and zero-column sizes check that the line is still printed over an empty volume and
// that the grid has the matching empty shape.
INSTANTIATE_TEST_SUITE_P(Sizes, BuildDescriptorGrid,
                         ::testing::Values(GridSize{60, 80}, GridSize{30, 40}, GridSize{1, 1},
                                           GridSize{2, 3}, GridSize{0, 80}, GridSize{60, 0}),
                         [](const auto& info) {
                             return std::to_string(info.param.rows) + "x" +
                                    std::to_string(info.param.cols);
                         });

// A callback that throws shows the line is printed before the data is asked for, and that its
// std::runtime_error propagates out of build_descriptor_grid.
TEST(BuildDescriptorGrid, PrintsTheLineBeforeTheDataIsRequested) {
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(build_descriptor_grid(60, 80, []() -> const float* {
                     throw std::runtime_error("buffer refused");
                 }),
                 std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "dim_desc_1 = 60 dim_desc_2 = 80\n");
}

TEST(BuildDescriptorGrid, CopiesSpecialValuesBitForBit) {
    // Five special values cycle through a one-by-two grid, and bits compares patterns because NaN
    // never equals itself and -0.0 equals 0.0 under ==.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f,
                              std::numeric_limits<float>::denorm_min()};
    std::vector<float> volume(kDescriptorChannels * 2);
    for (std::size_t i = 0; i < volume.size(); ++i) volume[i] = specials[i % 5];

    ::testing::internal::CaptureStdout();
    const DescriptorGrid grid = build_descriptor_grid(1, 2, [&] { return volume.data(); });
    ::testing::internal::GetCapturedStdout();
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < kDescriptorChannels; ++k) {
            EXPECT_EQ(bits(grid[0][j][k]), bits(volume[k * 2 + j])) << j << ", " << k;
        }
    }
}

// The byte layout of a StridedCells source. misalign moves the start off an aligned address, and
// the default channel_stride of one float keeps a cell's channels side by side.
struct CellLayout {
    const char* name;
    int rows;
    int cols;
    std::ptrdiff_t row_stride;  // bytes
    std::ptrdiff_t col_stride;  // bytes
    std::size_t misalign;       // bytes past an aligned start
    std::ptrdiff_t channel_stride = sizeof(float);
};

// The size line that every successful build is expected to print.
std::string dim_line(int rows, int cols) {
    return "dim_desc_1 = " + std::to_string(rows) + " dim_desc_2 = " + std::to_string(cols) + "\n";
}

// Checks the grid's shape, then each value's bits against what the source holds at that row,
// column and channel.
void expect_the_cells_of(const DescriptorGrid& grid, const CellLayout& p, StridedCells& source) {
    ASSERT_EQ(grid.rows(), p.rows);
    ASSERT_EQ(grid.cols(), p.cols);
    for (int i = 0; i < p.rows; ++i) {
        for (int j = 0; j < p.cols; ++j) {
            for (int k = 0; k < kDescriptorChannels; ++k) {
                ASSERT_EQ(bits(grid[i][j][k]), source.bits_at(i, j, k))
                    << i << ", " << j << ", " << k;
            }
        }
    }
}

std::string layout_name(const ::testing::TestParamInfo<CellLayout>& info) {
    return info.param.name;
}

// The byte size of one float, the unit the strided layouts count in.
constexpr std::ptrdiff_t kValue = sizeof(float);

class BuildDescriptorGridFromStrides : public ::testing::TestWithParam<CellLayout> {};

// Tiles of a copied volume run along its closer cell axis, split where it is
// longer than a tile, and end in cells that fill no whole group of four.
TEST_P(BuildDescriptorGridFromStrides, CopiesEveryValueFromWhereItLies) {
    const CellLayout& p = GetParam();
    StridedCells source(p.rows, p.cols, kDescriptorChannels, p.row_stride, p.col_stride,
                        p.misalign, p.channel_stride);

    ::testing::internal::CaptureStdout();
    const DescriptorGrid grid = build_descriptor_grid(
        p.rows, p.cols, [&]() -> DescriptorSource { return source.strided(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), dim_line(p.rows, p.cols));
    expect_the_cells_of(grid, p, source);
}

// ColumnsReversed steps back one value per column, with each channel a whole 5 by 7 plane (35
// values) away. OneValueEverywhere has every stride zero, so all cells and channels read one
// float. ChannelsBackwards steps back a 4 by 6 plane per channel. EverySecondChannelOfChannelLast
// skips every other value with a channel stride of two.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BuildDescriptorGridFromStrides,
    ::testing::Values(
        CellLayout{"ColumnsReversed", 5, 7, 7 * kValue, -kValue, 0, 35 * kValue},
        CellLayout{"RowsAndColumnsSwapped", 5, 7, kValue, 5 * kValue, 0, 35 * kValue},
        CellLayout{"EverySecondColumn", 5, 7, 14 * kValue, 2 * kValue, 0, 70 * kValue},
        CellLayout{"Misaligned", 5, 7, 7 * kValue, kValue, 3, 35 * kValue},
        CellLayout{"RowsLongerThanATile", 300, 2, kValue, 300 * kValue, 0, 600 * kValue},
        CellLayout{"ColumnsLongerThanATile", 3, 301, 301 * kValue, kValue, 1, 903 * kValue},
        CellLayout{"EverySecondChannelOfChannelLast", 3, 5, 5 * 512 * kValue, 512 * kValue, 0,
                   2 * kValue},
        CellLayout{"ChannelsBackwards", 4, 6, 6 * kValue, kValue, 0, -24 * kValue},
        CellLayout{"OneValueEverywhere", 3, 5, 0, 0, 2, 0},
        CellLayout{"NoColumns", 4, 0, kValue, kValue, 0, 4 * kValue}),
    layout_name);

// The byte size of one whole cell, so these layouts move between cells whose channels are
// contiguous.
constexpr std::ptrdiff_t kCell = kDescriptorChannels * sizeof(float);

class BuildDescriptorGridFromCells : public ::testing::TestWithParam<CellLayout> {};

// The same value checks for a source handed over as whole cells, with a single request also
// required.
TEST_P(BuildDescriptorGridFromCells, CopiesEachCellFromWhereItLies) {
    const CellLayout& p = GetParam();
    StridedCells source(p.rows, p.cols, kDescriptorChannels, p.row_stride, p.col_stride,
                        p.misalign);
    int requests = 0;

    ::testing::internal::CaptureStdout();
    const DescriptorGrid grid = build_descriptor_grid(p.rows, p.cols, [&]() -> DescriptorSource {
        ++requests;
        return source.volume();
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), dim_line(p.rows, p.cols));
    EXPECT_EQ(requests, 1);
    expect_the_cells_of(grid, p, source);
}

// SpreadAndMisaligned adds 7 and 12 stray bytes to the strides, so cells start off float
// boundaries. OneRowRepeated, with a zero row stride, reads the same three cells for every row.
// OneCellEverywhere reads one cell for all four places.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BuildDescriptorGridFromCells,
    ::testing::Values(CellLayout{"ChannelLast", 3, 5, 5 * kCell, kCell, 0},
                      CellLayout{"FortranOrder", 3, 5, kCell, 3 * kCell, 0},
                      CellLayout{"Backwards", 3, 5, -5 * kCell, -kCell, 0},
                      CellLayout{"SpreadAndMisaligned", 2, 3, 4 * kCell + 7, kCell + 12, 1},
                      CellLayout{"OneRowRepeated", 4, 3, 0, kCell, 2},
                      CellLayout{"OneCellEverywhere", 2, 2, 0, 0, 3},
                      CellLayout{"NoRows", 0, 5, 5 * kCell, kCell, 0}),
    layout_name);

}  // namespace
}  // namespace torvane::test

/*
 * Tests how x, y pairs are read and what is printed for them. read_positions turns each pair into
 * a ScoredPoint with its column from x and its row from y, holds them to [-1, 640] and [-1, 480],
 * truncates them toward zero and scores them 0. While doing so it records the raw extremes in a
 * CoordinateExtremes, which print_extremes then writes to stdout. describe_positions interpolates
 * and normalizes a descriptor for every position and prints four lines for each of the first
 * three, so the tests capture stdout around each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct IntakeCase {
    std::string name;
    float x;
    float y;
    float col;  // whole-pixel position handed on
    float row;
};

class ReadPositions : public ::testing::TestWithParam<IntakeCase> {};

// Coordinates are held in [-1, 640] for x and [-1, 480] for y, then
// truncated toward zero.
TEST_P(ReadPositions, TruncatesTowardZeroWithinTheHeldRange) {
    const IntakeCase& p = GetParam();
    // x comes first in each pair and becomes the column.
    const float pair[2] = {p.x, p.y};
    CoordinateExtremes extremes;
    const std::vector<ScoredPoint> positions = read_positions(pair, 1, extremes);
    ASSERT_EQ(positions.size(), 1u);
    // Bits are compared, so NaN must come through as NaN and -0.5 must give +0 rather than -0.
    EXPECT_EQ(bits(positions[0].col), bits(p.col));
    EXPECT_EQ(bits(positions[0].row), bits(p.row));
    EXPECT_EQ(positions[0].score, 0.0f);
}

// BeyondInt32 and Infinite show the hold happening before truncation: 3e9 and infinity end at 640
// or 480, and -3e9 ends at -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadPositions,
    ::testing::Values(IntakeCase{"Fractions", 12.9f, 20.7f, 12.0f, 20.0f},
                      IntakeCase{"NegativeFractions", -0.5f, -0.9f, 0.0f, 0.0f},
                      IntakeCase{"LastPixel", 639.9f, 479.9f, 639.0f, 479.0f},
                      IntakeCase{"JustPastTheImage", 640.5f, 480.5f, 640.0f, 480.0f},
                      IntakeCase{"BelowTheImage", -7.0f, -3.5f, -1.0f, -1.0f},
                      IntakeCase{"BeyondInt32", 3e9f, -3e9f, 640.0f, -1.0f},
                      IntakeCase{"Infinite", -kInf, kInf, -1.0f, 480.0f},
                      IntakeCase{"NaNColumn", kNaN, 5.0f, kNaN, 5.0f},
                      IntakeCase{"NaNRow", 5.0f, kNaN, 5.0f, kNaN}),
    [](const auto& info) { return info.param.name; });

// Positions given as flat x, y floats, with the exact text print_extremes must write for them.
struct ExtremesCase {
    std::string name;
    std::vector<float> pairs;  // x, y, x, y, ...
    std::string lines;
};

class PrintExtremes : public ::testing::TestWithParam<ExtremesCase> {};

// The x lines report the rows (second values), the y lines the columns,
// both taken before truncation; the maxima start at the smallest normal float.
TEST_P(PrintExtremes, ReportRawRowsUnderXAndColumnsUnderY) {
    const ExtremesCase& p = GetParam();
    CoordinateExtremes extremes;
    read_positions(p.pairs.data(), static_cast<std::int32_t>(p.pairs.size() / 2), extremes);
    ::testing::internal::CaptureStdout();
    print_extremes(extremes);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), p.lines);
}

// Each value is compared raw. In ZeroColumns a column of 0 lowers min_y to 0 but never beats the
// starting max_y of 1.17549e-38. In BeforeTheHeldRange, -50 sets min_x even though as a position
// it would be held at -1.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintExtremes,
    ::testing::Values(
        ExtremesCase{"NoPositions", {},
                     "max_x = 1.17549e-38\nmin_x = 3.40282e+38\n"
                     "max_y = 1.17549e-38\nmin_y = 3.40282e+38\n"},
        ExtremesCase{"OnePosition", {100.7f, 50.2f},
                     "max_x = 50.2\nmin_x = 50.2\nmax_y = 100.7\nmin_y = 100.7\n"},
        ExtremesCase{"ZeroColumns", {0.0f, 5.0f, 0.0f, 9.0f},
                     "max_x = 9\nmin_x = 5\nmax_y = 1.17549e-38\nmin_y = 0\n"},
        ExtremesCase{"NegativeColumn", {20.0f, 30.0f, 7.0f, 8.0f, -0.5f, 12.0f, 300.0f, 1.0f},
                     "max_x = 30\nmin_x = 1\nmax_y = 300\nmin_y = -0.5\n"},
        ExtremesCase{"NaNIsIgnored", {kNaN, 7.0f, 3.0f, kNaN, 10.0f, 2.0f},
                     "max_x = 7\nmin_x = 2\nmax_y = 10\nmin_y = 3\n"},
        ExtremesCase{"BeforeTheHeldRange", {1000.0f, -50.0f},
                     "max_x = 1.17549e-38\nmin_x = -50\nmax_y = 1000\nmin_y = 1000\n"}),
    [](const auto& info) { return info.param.name; });

// Splits captured output at newlines; a trailing newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Renders the first three values the way the printed descriptor line does, each followed by a
// space, with the stream's default six significant digits.
std::string first_values(const Descriptor& d) {
    std::ostringstream out;
    out << d[0] << " " << d[1] << " " << d[2] << " ";
    return out.str();
}

Descriptor normalized(Descriptor d) {
    normalize_descriptor(d);
    return d;
}

TEST(DescribePositions, PrintsCoordinatesAndBothDescriptorsOfAPosition) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    const float pair[2] = {100.7f, 50.2f};
    CoordinateExtremes extremes;
    const std::vector<ScoredPoint> positions = read_positions(pair, 1, extremes);
    ::testing::internal::CaptureStdout();
    describe_positions(positions, grid);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "i = 0 x_part = -0.791667 y_part = -0.6875");
    // The second line gives about one eighth of the row and of the column: row 50 gives 6.25 and
    // column 100 gives 12.5.
    EXPECT_EQ(lines[1], "i = 0 x_part = 6.25 y_part = 12.5");
    // The third line comes from the interpolated descriptor and the fourth from sampling at the
    // truncated column and row.
    EXPECT_EQ(lines[2], first_values(normalized(interpolate_descriptor(grid, positions[0]))));
    EXPECT_EQ(lines[3], first_values(normalized(sample_descriptor(grid, {100.0f, 50.0f}))));
}

// Row 63 maps to u = 7.8749995, which six significant digits show as 7.875.
TEST(DescribePositions, SecondCoordinateLineRoundsToSixDigits) {
    ::testing::internal::CaptureStdout();
    describe_positions({{63.0f, 0.0f, 0.0f}}, patterned_grid(60, 80));
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "i = 0 x_part = 7.875 y_part = 0");
}

TEST(DescribePositions, DescribesEveryPositionInOrderAndPrintsTheFirstThree) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    const std::vector<ScoredPoint> positions = {{16.0f, 8.0f, 0.0f},    {20.0f, 12.0f, 0.0f},
                                                {471.0f, 631.0f, 0.0f}, {-1.0f, 0.0f, 0.0f},
                                                {479.0f, 640.0f, 0.0f}};
    ::testing::internal::CaptureStdout();
    const std::vector<Descriptor> descriptors = describe_positions(positions, grid);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());

    ASSERT_EQ(descriptors.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_TRUE(
            same_bits(descriptors[i], normalized(interpolate_descriptor(grid, positions[i]))))
            << i;
    }
    // Row 16, column 8 lands exactly on cell [2][1], so interpolation returns that cell unchanged.
    EXPECT_TRUE(same_bits(descriptors[0], normalized(grid[2][1])));

    // Five positions print only twelve lines, four for each of the first three.
    ASSERT_EQ(lines.size(), 12u);
    for (int i = 0; i < 3; ++i) {
        const std::string prefix = "i = " + std::to_string(i) + " x_part = ";
        // rfind from position 0 checks only that the line starts with the prefix.
        EXPECT_EQ(lines[4 * i].rfind(prefix, 0), 0u) << lines[4 * i];
        EXPECT_EQ(lines[4 * i + 1].rfind(prefix, 0), 0u) << lines[4 * i + 1];
        EXPECT_EQ(lines[4 * i + 2], first_values(descriptors[i]));
    }
}

TEST(DescribePositions, NoPositionsPrintNothing) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(describe_positions({}, patterned_grid(60, 80)).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(DescribePositions, AllZeroCellGivesNaNRow) {
    DescriptorGrid grid = patterned_grid(60, 80);
    // Row 24, column 40 lands on cell [3][5]. Zeroing it leaves a sum of squares of 0, so
    // normalization divides 0 by 0.
    grid[3][5].fill(0.0f);
    ::testing::internal::CaptureStdout();
    const std::vector<Descriptor> descriptors = describe_positions({{24.0f, 40.0f, 0.0f}}, grid);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_TRUE(all_nan(descriptors[0]));
}

}  // namespace
}  // namespace torvane::test

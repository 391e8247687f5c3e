/*
 * Tests the per-cell softmax that turns a DetectorVolume into a ProbabilityVolume, and the HeatMap
 * read from it. For cell (h, w), channel k below kPixelChannels lands on pixel (8h + k/8, 8w +
 * k%8), while every channel of the cell enters the sum. The sum is built in float in channel
 * order; each exponential is then divided in double by that sum plus 1e-05. Tests check that a
 * neighbouring cell still holds kZeroVolumeHeat. Further cases pass larger arrays and strided
 * storage through cell_softmax and require the same bits as a dense volume.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The heat of every pixel of an all-zero detector volume: 1 / (65 + 1e-05)
// in double, rounded once.
constexpr float kZeroVolumeHeat = 0.0153846126f;

TEST(CellSoftmax, ZeroVolumeGivesOneOver65PlusEpsilonEverywhere) {
    // A default DetectorVolume holds zeros, so each of the cell's exponentials is 1.
    const ProbabilityVolume volume = DetectorVolume().softmax();
    const HeatMap heat(volume);
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            ASSERT_EQ(heat(r, c), kZeroVolumeHeat) << r << ", " << c;
        }
    }
}

struct HotChannelCase {
    int channel;
    float hot;   // the pixel whose channel holds 20
    float cold;  // the cell's other 63 pixels
};

class CellSoftmaxHotChannel : public ::testing::TestWithParam<HotChannelCase> {};

// The cell's sum adds channels 0 to 64 in order, so where the large value
// stands changes the last bit of every probability of the cell.
TEST_P(CellSoftmaxHotChannel, SumsChannelsInOrder) {
    const HotChannelCase& p = GetParam();
    const int h = 17;
    const int w = 42;
    DetectorVolume semi;
    // One value of 20 in an otherwise zero cell dominates: the hot pixel reads 1 or just under it,
    // and the other 63 read about 2.06e-09.
    semi.at(p.channel, h, w) = 20.0f;
    const ProbabilityVolume volume = semi.softmax();
    const HeatMap heat(volume);
    for (int k = 0; k < kPixelChannels; ++k) {
        const float v = heat(8 * h + k / 8, 8 * w + k % 8);
        EXPECT_EQ(v, k == p.channel ? p.hot : p.cold) << "channel " << k;
    }
    // The next cell to the right is untouched and keeps the all-zero heat.
    EXPECT_EQ(heat(8 * h, 8 * (w + 1)), kZeroVolumeHeat);
}

INSTANTIATE_TEST_SUITE_P(Table, CellSoftmaxHotChannel,
                         ::testing::Values(HotChannelCase{0, 1.0f, 2.0611537e-09f},
                                           HotChannelCase{63, 0.99999988f, 2.0611535e-09f}),
                         [](const auto& info) {
                             return "Channel" + std::to_string(info.param.channel);
                         });

// The epsilon outweighs a tiny sum: all -20 gives far less than 1/65.
TEST(CellSoftmax, StronglyNegativeCellIsDampedByEpsilon) {
    const int h = 59;
    const int w = 0;
    DetectorVolume semi;
    for (int k = 0; k < kDetectorChannels; ++k) semi.at(k, h, w) = -20.0f;
    const ProbabilityVolume volume = semi.softmax();
    const HeatMap heat(volume);

    float sum = 0.0f;
    // The reference repeats the code's order: a float sum over channels, then the epsilon added in
    // double.
    for (int k = 0; k < kDetectorChannels; ++k) sum = sum + expf(-20.0f);
    const float expected =
        static_cast<float>(static_cast<double>(expf(-20.0f)) / (static_cast<double>(sum) + 1e-05));
    for (int k = 0; k < kPixelChannels; ++k) {
        const float v = heat(8 * h + k / 8, 8 * w + k % 8);
        // Worked through: expf(-20) is about 2.061e-09 and 65 of them about 1.34e-07. Adding 1e-05
        // gives 1.0134e-05, and the ratio is about 2.0339e-04.
        EXPECT_NEAR(v, 2.0339e-04f, 0.5e-08f);
        EXPECT_EQ(v, expected);
    }
}

// How the cell's pixels must read: all 0, all NaN, or NaN only at the replaced channel.
enum class Outcome { kAllZero, kAllNaN, kNaNAtChannelElseZero };

struct SpecialCellCase {
    const char* name;
    float fill;    // the cell's 65 values
    int channel;   // one value replaced, or -1
    float value;
    Outcome outcome;
};

class CellSoftmaxSpecialValues : public ::testing::TestWithParam<SpecialCellCase> {};

TEST_P(CellSoftmaxSpecialValues, FollowIeeeArithmeticInsideTheCell) {
    const SpecialCellCase& p = GetParam();
    const int h = 30;
    const int w = 79;
    DetectorVolume semi;
    for (int k = 0; k < kDetectorChannels; ++k) semi.at(k, h, w) = p.fill;
    if (p.channel >= 0) semi.at(p.channel, h, w) = p.value;
    const ProbabilityVolume volume = semi.softmax();
    const HeatMap heat(volume);
    for (int k = 0; k < kPixelChannels; ++k) {
        const float v = heat(8 * h + k / 8, 8 * w + k % 8);
        const bool nan_expected = p.outcome == Outcome::kAllNaN ||
                                  (p.outcome == Outcome::kNaNAtChannelElseZero && k == p.channel);
        if (nan_expected) {
            EXPECT_TRUE(std::isnan(v)) << "channel " << k << " reads " << v;
        } else {
            EXPECT_EQ(v, 0.0f) << "channel " << k;
        }
    }
    // The left and lower neighbours must be unaffected by the special values.
    EXPECT_EQ(heat(8 * h, 8 * (w - 1)), kZeroVolumeHeat);
    EXPECT_EQ(heat(8 * (h + 1), 8 * w), kZeroVolumeHeat);
}

// expf(89) overflows to infinity and makes the sum infinite, so that channel reads inf / inf = NaN
// and every finite one 0. In channel 64 the same infinity has no pixel, which leaves all 0.
// expf(88) is finite, but 65 of them overflow the float sum. A NaN anywhere makes the sum NaN.
// With -infinity, and with -104 as this case expects, the exponentials and the sum are 0, and the
// 1e-05 turns each value into 0 rather than 0 / 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CellSoftmaxSpecialValues,
    ::testing::Values(
        SpecialCellCase{"OverflowInPixelChannel", 0.0f, 10, 89.0f, Outcome::kNaNAtChannelElseZero},
        SpecialCellCase{"InfinityInPixelChannel", 0.0f, 63, kInf, Outcome::kNaNAtChannelElseZero},
        SpecialCellCase{"OverflowInChannel64", 0.0f, 64, 89.0f, Outcome::kAllZero},
        SpecialCellCase{"SumOverflows", 88.0f, -1, 0.0f, Outcome::kAllZero},
        SpecialCellCase{"NaNValue", 0.0f, 30, kNaN, Outcome::kAllNaN},
        SpecialCellCase{"NaNInChannel64", 0.0f, 64, kNaN, Outcome::kAllNaN},
        SpecialCellCase{"AllUnderflow", -104.0f, -1, 0.0f, Outcome::kAllZero},
        SpecialCellCase{"MinusInfinity", -kInf, -1, 0.0f, Outcome::kAllZero}),
    [](const auto& info) { return std::string(info.param.name); });

// Values that differ from cell to cell and channel to channel, so a value
// read from the wrong place changes some heat.
float detector_value(int k, int h, int w) {
    // Ranges from -5 to 6 in steps of 0.5. For k = 1, h = 0, w = 0 the index is 7, giving -1.5.
    return static_cast<float>((k * 7 + h * 3 + w) % 23) * 0.5f - 5.0f;
}

struct ShapeCase {
    int channels;
    int rows;
    int cols;
};

class CellSoftmaxLargerArrays : public ::testing::TestWithParam<ShapeCase> {};

// Longer axes move where each value sits in the dense block; the values past
// the fixed block (NaN here) reach no heat value.
TEST_P(CellSoftmaxLargerArrays, ReadTheFixedBlockThroughTheArraysOwnAxes) {
    const ShapeCase& p = GetParam();
    DetectorVolume reference;
    // A volume with extra channels, rows or columns, filled with NaN wherever the reference has no
    // value.
    DetectorVolume larger(p.channels, p.rows, p.cols);
    for (int k = 0; k < p.channels; ++k) {
        for (int h = 0; h < p.rows; ++h) {
            for (int w = 0; w < p.cols; ++w) {
                const bool inside = k < kDetectorChannels && h < kCellRows && w < kCellCols;
                // A NaN in any cell that is read would turn that whole cell NaN, so bit-equal heat
                // shows that the extras are skipped.
                larger.at(k, h, w) = inside ? detector_value(k, h, w) : kNaN;
                if (inside) reference.at(k, h, w) = detector_value(k, h, w);
            }
        }
    }
    const ProbabilityVolume expected_volume = reference.softmax();
    const ProbabilityVolume volume = larger.softmax();
    const HeatMap expected(expected_volume);
    const HeatMap heat(volume);
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            ASSERT_EQ(bits(heat(r, c)), bits(expected(r, c))) << r << ", " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CellSoftmaxLargerArrays,
                         ::testing::Values(ShapeCase{66, 60, 80}, ShapeCase{65, 61, 80},
                                           ShapeCase{65, 60, 81}, ShapeCase{67, 62, 83}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "x" +
                                    std::to_string(info.param.rows) + "x" +
                                    std::to_string(info.param.cols);
                         });

// Distances between consecutive channels and between consecutive rows; they may be negative or
// zero.
struct StepCase {
    const char* name;
    std::ptrdiff_t channel_step;  // values
    std::ptrdiff_t row_step;      // values
};

class CellSoftmaxSteps : public ::testing::TestWithParam<StepCase> {};

// Every row is read where the steps put it, as from the dense volume of the
// values found there; storage values differ from place to place, so a row
// read from the wrong place changes some heat.
TEST_P(CellSoftmaxSteps, ReadEachRowWhereItsStepsPutIt) {
    const StepCase& p = GetParam();
    // span_of gives the lowest and highest offsets the steps reach; adding kCellCols leaves room
    // for the values of the last row.
    const Span span = span_of(kDetectorChannels, p.channel_step, kCellRows, p.row_step);
    std::vector<float> storage(static_cast<std::size_t>(span.highest - span.lowest + kCellCols));
    for (std::size_t i = 0; i < storage.size(); ++i) {
        storage[i] = detector_value(static_cast<int>(i % 29), static_cast<int>(i % 31),
                                    static_cast<int>(i));
    }
    // Shifted so that the lowest offset reaches storage[0], which keeps negative steps inside
    // storage.
    const float* first = storage.data() - span.lowest;
    DetectorVolume dense;
    for (int k = 0; k < kDetectorChannels; ++k) {
        for (int h = 0; h < kCellRows; ++h) {
            for (int w = 0; w < kCellCols; ++w) {
                dense.at(k, h, w) = first[k * p.channel_step + h * p.row_step + w];
            }
        }
    }

    const ProbabilityVolume expected_volume = dense.softmax();
    // The same pointer and steps go straight to cell_softmax, whose result must match the dense
    // copy bit for bit.
    const ProbabilityVolume volume = cell_softmax(first, p.channel_step, p.row_step);
    const HeatMap expected(expected_volume);
    const HeatMap heat(volume);
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            ASSERT_EQ(bits(heat(r, c)), bits(expected(r, c))) << r << ", " << c;
        }
    }
}

// RowsSpread pads each row to 96 values and each channel to 61 rows. OneRowRepeated reads one row
// for every row of a channel. RowsFirst interleaves the channels within each row.
INSTANTIATE_TEST_SUITE_P(
    Table, CellSoftmaxSteps,
    ::testing::Values(StepCase{"RowsReversed", kCellCount, -kCellCols},
                      StepCase{"ChannelsReversed", -kCellCount, kCellCols},
                      StepCase{"RowsSpread", 61 * 96, 96},
                      StepCase{"OneRowRepeated", kCellCols, 0},
                      StepCase{"RowsFirst", kCellCols, kDetectorChannels * kCellCols}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane::test

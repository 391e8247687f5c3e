#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Squares summed in eight interleaved lanes, folded 4 + 4, then 2 + 2.
float sum_of_squares_in_lanes(const Descriptor& d) {
    float lanes[8];
    for (int j = 0; j < 8; ++j) {
        lanes[j] = d[j] * d[j];
        for (int m = j + 8; m < kDescriptorChannels; m += 8) lanes[j] = lanes[j] + d[m] * d[m];
    }
    for (int j = 0; j < 4; ++j) lanes[j] = lanes[j] + lanes[j + 4];
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

// One division per value by the correctly rounded square root.
Descriptor expected_normalization(Descriptor d) {
    const float norm = std::sqrt(sum_of_squares_in_lanes(d));
    for (float& v : d) v = v / norm;
    return d;
}

// Magnitudes spread over many binades, so the order of the additions
// changes the sum's last bits.
Descriptor spread_values() {
    Descriptor d;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        const float magnitude =
            std::ldexp(1.0f + static_cast<float>(k % 5) / 5.0f, (k * 7) % 23 - 11);
        d[k] = k % 3 == 0 ? -magnitude : magnitude;
    }
    return d;
}

TEST(NormalizeDescriptor, SumsSquaresInEightLanes) {
    const Descriptor input = spread_values();
    Descriptor d = input;
    normalize_descriptor(d);
    EXPECT_TRUE(same_bits(d, expected_normalization(input)));

    // The fixture tells the eight lanes from a plain running sum and from
    // four lanes, and the division from a multiplication by the reciprocal.
    float running = 0.0f;
    for (float v : input) running = running + v * v;
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < kDescriptorChannels; ++k) lanes[k % 4] = lanes[k % 4] + input[k] * input[k];
    const float norm = std::sqrt(sum_of_squares_in_lanes(input));
    ASSERT_NE(std::sqrt(running), norm);
    ASSERT_NE(std::sqrt((lanes[0] + lanes[2]) + (lanes[1] + lanes[3])), norm);
    bool reciprocal_differs = false;
    for (int k = 0; k < kDescriptorChannels; ++k) {
        reciprocal_differs = reciprocal_differs || input[k] * (1.0f / norm) != input[k] / norm;
    }
    ASSERT_TRUE(reciprocal_differs);
}

struct SingleValueCase {
    float value;
    int place;
};

class NormalizeDescriptorSingleValue : public ::testing::TestWithParam<SingleValueCase> {};

TEST_P(NormalizeDescriptorSingleValue, BecomesItsSign) {
    const SingleValueCase& p = GetParam();
    Descriptor d;
    d.fill(0.0f);
    d[p.place] = p.value;
    normalize_descriptor(d);
    for (int k = 0; k < kDescriptorChannels; ++k) {
        EXPECT_EQ(bits(d[k]), bits(k == p.place ? std::copysign(1.0f, p.value) : 0.0f)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizeDescriptorSingleValue,
                         ::testing::Values(SingleValueCase{1.1e-19f, 0},
                                           SingleValueCase{-1.1e-19f, 7},
                                           SingleValueCase{1.0f, 100},
                                           SingleValueCase{-3.0f, 255},
                                           SingleValueCase{1.8e19f, 8},
                                           SingleValueCase{-1.8e19f, 131}));

TEST(NormalizeDescriptor, ZerosBecomeNaN) {
    Descriptor d;
    d.fill(0.0f);
    normalize_descriptor(d);
    EXPECT_TRUE(all_nan(d));
}

TEST(NormalizeDescriptor, OneNaNMakesEveryValueNaN) {
    Descriptor d = spread_values();
    d[200] = kNaN;
    normalize_descriptor(d);
    EXPECT_TRUE(all_nan(d));
}

// An infinite sum of squares: finite values become 0, infinite ones NaN.
TEST(NormalizeDescriptor, OverflowingSumZeroesFiniteValues) {
    Descriptor d = spread_values();
    d[0] = 3e38f;
    d[9] = -kInf;
    normalize_descriptor(d);
    for (int k = 0; k < kDescriptorChannels; ++k) {
        if (k == 9) {
            EXPECT_TRUE(std::isnan(d[k]));
        } else {
            EXPECT_EQ(d[k], 0.0f) << k;
        }
    }
}

TEST(DescribeKeypoints, NoKeypointsGiveNoDescriptors) {
    EXPECT_TRUE(describe_keypoints({}, patterned_grid(60, 80)).empty());
}

// Slot i belongs to keypoint i, sampled at x = col and y = row, including a
// refined keypoint below the sampler's lower edge and a NaN one.
TEST(DescribeKeypoints, SamplesEachKeypointAtColumnAndRowInOrder) {
    const DescriptorGrid grid = patterned_grid(60, 80);
    const std::vector<ScoredPoint> keypoints = {
        {100.0f, 200.0f, 0.9f}, {50.5f, 300.25f, 0.8f}, {3.0f, 3.0f, 0.7f}, {kNaN, kNaN, 0.6f}};
    const std::vector<Descriptor> descriptors = describe_keypoints(keypoints, grid);
    ASSERT_EQ(descriptors.size(), keypoints.size());
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        Descriptor expected = sample_descriptor(grid, {keypoints[i].col, keypoints[i].row});
        normalize_descriptor(expected);
        EXPECT_TRUE(same_bits(descriptors[i], expected)) << i;
    }
    Descriptor swapped = sample_descriptor(grid, {100.0f, 200.0f});
    normalize_descriptor(swapped);
    EXPECT_FALSE(same_bits(descriptors[0], swapped));
    EXPECT_TRUE(same_bits(descriptors[2], expected_normalization(grid[0][0])));
    EXPECT_TRUE(all_nan(descriptors[3]));
}

}  // namespace
}  // namespace torvane::test

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

constexpr int kScanPositions = 472 * 632;

TEST(CollectCandidates, TakesTheWholeScanRegionInRasterOrderAndNoBorderPixel) {
    const ProbabilityVolume volume = uniform_volume(1.0f);
    const std::vector<ScoredPoint> candidates = collect_candidates(HeatMap(volume), 0.5f);
    ASSERT_EQ(candidates.size(), static_cast<std::size_t>(kScanPositions));
    std::size_t i = 0;
    for (int r = 4; r <= 475; ++r) {
        for (int c = 4; c <= 635; ++c, ++i) {
            ASSERT_EQ(candidates[i].row, static_cast<float>(r)) << i;
            ASSERT_EQ(candidates[i].col, static_cast<float>(c)) << i;
            ASSERT_EQ(candidates[i].score, 1.0f) << i;
        }
    }
}

TEST(CollectCandidates, ThresholdIsInclusiveAndScoresAreTheHeat) {
    ProbabilityVolume volume = uniform_volume(0.0f);
    set_heat(volume, 100, 200, 0.25f);
    set_heat(volume, 101, 300, std::nextafter(0.25f, 0.0f));
    set_heat(volume, 3, 300, 0.9f);    // border row
    set_heat(volume, 200, 636, 0.9f);  // border column
    const std::vector<ScoredPoint> candidates = collect_candidates(HeatMap(volume), 0.25f);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].row, 100.0f);
    EXPECT_EQ(candidates[0].col, 200.0f);
    EXPECT_EQ(candidates[0].score, 0.25f);
}

TEST(CollectCandidates, NaNHeatIsNeverACandidate) {
    ProbabilityVolume volume = uniform_volume(0.0f);
    set_heat(volume, 240, 320, std::numeric_limits<float>::quiet_NaN());
    const std::vector<ScoredPoint> candidates = collect_candidates(HeatMap(volume), 0.0f);
    EXPECT_EQ(candidates.size(), static_cast<std::size_t>(kScanPositions - 1));
    for (const ScoredPoint& p : candidates) ASSERT_FALSE(p.row == 240.0f && p.col == 320.0f);
}

TEST(CollectCandidates, NaNThresholdYieldsNothing) {
    const ProbabilityVolume volume = uniform_volume(1.0f);
    EXPECT_TRUE(
        collect_candidates(HeatMap(volume), std::numeric_limits<float>::quiet_NaN()).empty());
}

// An all-zero detector volume at the default threshold: every pixel's heat,
// about 0.01538, reaches 0.015 in single precision.
TEST(CollectCandidates, ZeroDetectorVolumeMakesEveryScanPixelACandidate) {
    const ProbabilityVolume volume = DetectorVolume().softmax();
    EXPECT_EQ(collect_candidates(HeatMap(volume), 0.015f).size(),
              static_cast<std::size_t>(kScanPositions));
}

std::vector<int> columns(const std::vector<ScoredPoint>& points) {
    std::vector<int> cols;
    for (const ScoredPoint& p : points) cols.push_back(static_cast<int>(p.col));
    return cols;
}

// Detector values spread evenly from `low` upward in steps of 1 / `divisor`,
// in a scrambled order, so that every cell's denominator differs.
struct SpreadDetector {
    const char* name;
    float low;
    float divisor;
};

class CollectCandidatesEdges : public ::testing::TestWithParam<SpreadDetector> {};

std::vector<float> heat_values_of_scan_region(const HeatMap& heat) {
    std::vector<float> values;
    for (int r = 4; r <= 475; ++r) {
        for (int c = 4; c <= 635; ++c) values.push_back(heat(r, c));
    }
    return values;
}

// Thresholds at heat values themselves and one step either side: three
// sampled pixels, the smallest positive heat and the largest subnormal one,
// besides the edges of the subnormal range, 0, a negative threshold and
// infinity.
std::vector<float> edge_thresholds(const HeatMap& heat) {
    constexpr float kSmallestNormal = std::numeric_limits<float>::min();
    std::vector<float> at = {heat(4, 11), heat(100, 107), heat(333, 340),
                             std::numeric_limits<float>::denorm_min(), kSmallestNormal};
    float smallest = std::numeric_limits<float>::infinity();
    float largest_subnormal = 0.0f;
    for (float v : heat_values_of_scan_region(heat)) {
        if (v > 0.0f && v < smallest) smallest = v;
        if (v < kSmallestNormal && v > largest_subnormal) largest_subnormal = v;
    }
    if (std::isfinite(smallest)) at.push_back(smallest);
    if (largest_subnormal > 0.0f) at.push_back(largest_subnormal);
    std::vector<float> thresholds = {0.0f, -1.0f, std::numeric_limits<float>::infinity()};
    for (float v : at) {
        thresholds.insert(thresholds.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 1.0f)});
    }
    return thresholds;
}

// Every scan pixel whose heat reaches the threshold, and no other, on volumes
// of real softmax denominators.
TEST_P(CollectCandidatesEdges, MatchesAPixelByPixelScan) {
    DetectorVolume semi;
    for (std::size_t i = 0; i < semi.data.size(); ++i) {
        semi.data[i] = static_cast<float>((i * 2654435761u) % 2001) / GetParam().divisor + GetParam().low;
    }
    const ProbabilityVolume volume = semi.softmax();
    const HeatMap heat(volume);
    for (float t : edge_thresholds(heat)) {
        std::vector<ScoredPoint> expected;
        for (int r = 4; r <= 475; ++r) {
            for (int c = 4; c <= 635; ++c) {
                if (heat(r, c) >= t) expected.push_back({static_cast<float>(r), static_cast<float>(c), heat(r, c)});
            }
        }
        const std::vector<ScoredPoint> actual = collect_candidates(heat, t);
        ASSERT_EQ(actual.size(), expected.size()) << "threshold " << t;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(actual[i].row, expected[i].row) << t;
            ASSERT_EQ(actual[i].col, expected[i].col) << t;
            ASSERT_EQ(bits(actual[i].score), bits(expected[i].score)) << t;
        }
    }
}

// From -4 to 4: heat values of every order down to about 1e-4. From -120 to
// 5: many heat values among the subnormal floats, where rounding the
// quotient to single precision moves it by a fixed step, not a relative one.
INSTANTIATE_TEST_SUITE_P(Volumes, CollectCandidatesEdges,
                         ::testing::Values(SpreadDetector{"moderate", -4.0f, 250.0f},
                                           SpreadDetector{"subnormal", -120.0f, 16.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SortByScore, PutsHigherScoresFirst) {
    std::vector<ScoredPoint> points = {
        {10, 1, 0.2f}, {10, 2, 0.9f}, {10, 3, 0.5f}, {10, 4, 0.7f}, {10, 5, 0.1f}};
    sort_by_score(points);
    EXPECT_EQ(columns(points), (std::vector<int>{2, 4, 3, 1, 5}));
}

// Equal scores keep whatever order libstdc++'s introsort leaves them in: the
// incoming order up to 16 elements, a different one from 17 on.
TEST(SortByScore, SixteenEqualScoresKeepTheirIncomingOrder) {
    std::vector<ScoredPoint> points = equal_scores_in_row(10, 10, 25);
    sort_by_score(points);
    EXPECT_EQ(columns(points),
              (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
}

TEST(SortByScore, SeventeenEqualScoresComeOutInIntrosortOrder) {
    std::vector<ScoredPoint> points = equal_scores_in_row(10, 10, 26);
    sort_by_score(points);
    EXPECT_EQ(columns(points), (std::vector<int>{18, 26, 25, 24, 23, 22, 21, 20, 19, 10, 17, 16,
                                                 15, 14, 13, 12, 11}));
}

TEST(SortByScore, EmptyListStaysEmpty) {
    std::vector<ScoredPoint> points;
    sort_by_score(points);
    EXPECT_TRUE(points.empty());
}

}  // namespace
}  // namespace torvane::test

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

// Every scan pixel whose heat reaches the threshold, and no other, for
// thresholds at heat values themselves and one step either side, on volumes
// of real softmax denominators, including a threshold of 0 and a negative one.
TEST(CollectCandidates, MatchesAPixelByPixelScanAtEveryEdge) {
    DetectorVolume semi;
    for (std::size_t i = 0; i < semi.data.size(); ++i) {
        semi.data[i] = static_cast<float>((i * 2654435761u) % 2001) / 250.0f - 4.0f;
    }
    const ProbabilityVolume volume = semi.softmax();
    const HeatMap heat(volume);
    std::vector<float> thresholds = {0.0f, -1.0f, std::numeric_limits<float>::infinity()};
    for (int r : {4, 100, 333}) {
        const float v = heat(r, r + 7);
        thresholds.insert(thresholds.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 1.0f)});
    }
    for (float t : thresholds) {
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

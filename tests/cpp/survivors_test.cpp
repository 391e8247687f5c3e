/*
 * Tests subpixel refinement, survivor collection after grid suppression, and top-k truncation.
 * Each test builds a ProbabilityVolume with uniform_volume and set_heat and wraps it in a HeatMap.
 * The survivor tests then run the same chain: collect_candidates thresholds the heat,
 * sort_by_score orders the candidates, grid_nms marks the grids, and collect_survivors reads the
 * grids back into points. Refinement results are compared with exact float equality, so they pin
 * down the arithmetic and not just the neighbourhood.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

// Offset from the centre pixel and the heat placed there.
struct Neighbour {
    int dr;
    int dc;
    float heat;
};

// refined_row and refined_col are compared with EXPECT_EQ, so they must be the exact float
// results.
struct RefineCase {
    std::string name;
    float base;  // heat of every other pixel
    int row;
    int col;
    float centre;
    std::vector<Neighbour> neighbours;
    float refined_row;
    float refined_col;
};

class RefineSubpixel : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineSubpixel, LandsExactlyOnTheWorkedPosition) {
    const RefineCase& p = GetParam();
    ProbabilityVolume volume = uniform_volume(p.base);
    set_heat(volume, p.row, p.col, p.centre);
    // Neighbours are written after the centre, so a (0, 0) offset would overwrite the centre heat.
    for (const Neighbour& n : p.neighbours) set_heat(volume, p.row + n.dr, p.col + n.dc, n.heat);
    const RefinedPosition refined =
        refine_subpixel(HeatMap(volume), static_cast<float>(p.row), static_cast<float>(p.col));
    EXPECT_EQ(refined.row, p.refined_row);
    EXPECT_EQ(refined.col, p.refined_col);
}

// A flat window gives equal weights whose moments cancel. In the other two cases one neighbour
// outweighs the rest so heavily that the moment rounds to a whole step of one pixel, on one axis
// or on both.
INSTANTIATE_TEST_SUITE_P(
    Table, RefineSubpixel,
    ::testing::Values(
        RefineCase{"FlatWindowStaysPut", 0.4f, 200, 300, 0.4f, {}, 200.0f, 300.0f},
        RefineCase{"UpperBorderPixelPullsToRow3", 0.0f, 4, 100, 0.015f, {{-1, 0, 0.35f}}, 3.0f,
                   100.0f},
        RefineCase{"LowerRightPixelPullsToTheFarCorner", 0.0f, 475, 635, 0.015f, {{1, 1, 1.0f}},
                   476.0f, 636.0f}),
    [](const auto& info) { return info.param.name; });

// Row 4, heat 0.02 with 0.05 above it: the row moves to about 3.4894,
// below the sampler's lower edge of 3.5.
TEST(RefineSubpixel, UpperNeighbourPullsBelowThreeAndAHalf) {
    ProbabilityVolume volume = uniform_volume(0.0f);
    set_heat(volume, 4, 100, 0.02f);
    set_heat(volume, 3, 100, 0.05f);
    const RefinedPosition refined = refine_subpixel(HeatMap(volume), 4.0f, 100.0f);

    // The same weights, formed step by step: the difference in single
    // precision, the division by 0.02 and exp in double, then rounded.
    const float window[3][3] = {{0.0f, 0.05f, 0.0f}, {0.0f, 0.02f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    float weights = 0.0f;
    float row_moment = 0.0f;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            // Each weight is exp of the difference from the centre heat, divided by that centre
            // heat. Upper cell: (0.05 - 0.02) / 0.02 = 1.5, giving weight 4.4817. Zero cells:
            // exp(-1) = 0.3679. Centre: 1. The weight sum is 8.0569 and the row moment is -5.2175
            // + 1.1036 = -4.1139, so the row becomes 4 - 0.5106 = 3.4894.
            const float d = window[dr + 1][dc + 1] - 0.02f;
            const float w = static_cast<float>(std::exp(static_cast<double>(d) / 0.02));
            weights = weights + w;
            row_moment = row_moment + static_cast<float>(dr) * w;
        }
    }
    // Exact equality holds only if refine_subpixel accumulates in this same order and precision.
    EXPECT_EQ(refined.row, 4.0f + row_moment / weights);
    EXPECT_NEAR(refined.row, 3.4894f, 0.00005f);
    EXPECT_LT(refined.row, 3.5f);
    // The window is symmetric left to right, so the column moments cancel.
    EXPECT_EQ(refined.col, 100.0f);
}

TEST(RefineSubpixel, NaNAnywhereInTheWindowMakesBothCoordinatesNaN) {
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            // A fresh volume for each of the nine positions, so only one NaN is present at a time.
            ProbabilityVolume volume = uniform_volume(0.1f);
            set_heat(volume, 100 + dr, 200 + dc, std::numeric_limits<float>::quiet_NaN());
            const RefinedPosition refined = refine_subpixel(HeatMap(volume), 100.0f, 200.0f);
            EXPECT_TRUE(std::isnan(refined.row)) << dr << ", " << dc;
            EXPECT_TRUE(std::isnan(refined.col)) << dr << ", " << dc;
        }
    }
}

// Four peaks that all survive suppression, one beside a suppressed neighbour.
ProbabilityVolume four_peaks() {
    ProbabilityVolume volume = uniform_volume(0.0f);
    set_heat(volume, 100, 200, 0.9f);
    set_heat(volume, 100, 201, 0.89f);  // suppressed, but pulls the refinement
    set_heat(volume, 50, 300, 0.5f);
    set_heat(volume, 50, 100, 0.7f);
    set_heat(volume, 100, 203, 0.8f);
    return volume;
}

// The 0.1 threshold drops the zero background, leaving only the five set pixels as candidates.
std::vector<ScoredPoint> survivors(const HeatMap& heat, bool use_subpixel) {
    std::vector<ScoredPoint> candidates = collect_candidates(heat, 0.1f);
    sort_by_score(candidates);
    const NmsGrids grids = grid_nms(candidates);
    return collect_survivors(grids.suppression_grid, grids.index_grid, candidates, heat,
                             use_subpixel);
}

// Output follows row, then column, not score: the 0.9 peak comes third.
TEST(CollectSurvivors, GathersKeptCandidatesInRasterOrder) {
    const ProbabilityVolume volume = four_peaks();
    const std::vector<ScoredPoint> kept = survivors(HeatMap(volume), false);
    ASSERT_EQ(kept.size(), 4u);
    const float expected[4][3] = {
        {50, 100, 0.7f}, {50, 300, 0.5f}, {100, 200, 0.9f}, {100, 203, 0.8f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kept[i].row, expected[i][0]) << i;
        EXPECT_EQ(kept[i].col, expected[i][1]) << i;
        EXPECT_EQ(kept[i].score, expected[i][2]) << i;
    }
}

TEST(CollectSurvivors, RefinesPositionsAndKeepsWholePixelScores) {
    const ProbabilityVolume volume = four_peaks();
    const HeatMap heat(volume);
    const std::vector<ScoredPoint> whole = survivors(heat, false);
    const std::vector<ScoredPoint> refined = survivors(heat, true);
    ASSERT_EQ(refined.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // The expected position is refinement applied to the whole-pixel survivor, so both runs
        // must keep the same points in the same order.
        const RefinedPosition expected = refine_subpixel(heat, whole[i].row, whole[i].col);
        EXPECT_EQ(refined[i].row, expected.row) << i;
        EXPECT_EQ(refined[i].col, expected.col) << i;
        EXPECT_EQ(refined[i].score, whole[i].score) << i;
    }
    // Index 2 is (100, 200) in raster order.
    EXPECT_GT(refined[2].col, 200.0f);  // (100, 200) leans toward (100, 201)
}

// A flat heat map: every survivor's nine weights are 1, so refinement leaves
// every one of the 24,736 keypoints on its pixel.
TEST(CollectSurvivors, FlatHeatKeepsEveryRefinedKeypointOnItsPixel) {
    const ProbabilityVolume volume = DetectorVolume().softmax();
    const HeatMap heat(volume);
    // 0.015 sits just below the flat heat value, so every pixel passes the threshold.
    std::vector<ScoredPoint> candidates = collect_candidates(heat, 0.015f);
    sort_by_score(candidates);
    const NmsGrids grids = grid_nms(candidates);
    const std::vector<ScoredPoint> kept =
        collect_survivors(grids.suppression_grid, grids.index_grid, candidates, heat, true);
    ASSERT_EQ(kept.size(), 24736u);
    for (const ScoredPoint& p : kept) {
        // The truncated coordinates must land on a cell that suppression marked kept.
        ASSERT_EQ(grids.suppression_grid.at(static_cast<int>(p.row), static_cast<int>(p.col)),
                  kKept);
        // A coordinate equal to its truncation is a whole pixel, so refinement did not move it.
        ASSERT_EQ(p.row, std::trunc(p.row));
        ASSERT_EQ(p.col, std::trunc(p.col));
        ASSERT_EQ(p.score, 0.0153846126f);
    }
}

// k is the requested count; kept is the expected list length.
struct TopKCase {
    std::int32_t k;
    std::size_t kept;
};

class SelectTopK : public ::testing::TestWithParam<TopKCase> {};

TEST_P(SelectTopK, KeepsTheHeadOfTheList) {
    std::vector<ScoredPoint> points;
    // Scores fall from 0.9 to 0.5 and columns step by 3, so each record is told apart by its
    // column.
    for (int i = 0; i < 5; ++i) points.push_back({10.0f, 10.0f + 3 * i, 0.9f - 0.1f * i});
    const std::vector<ScoredPoint> before = points;
    select_top_k(points, GetParam().k);
    ASSERT_EQ(points.size(), GetParam().kept);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].col, before[i].col);
        EXPECT_EQ(points[i].score, before[i].score);
    }
}

// Any negative k keeps everything, as does any k at or above the length, and zero empties the
// list.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectTopK,
    ::testing::Values(TopKCase{std::numeric_limits<std::int32_t>::min(), 5}, TopKCase{-1, 5},
                      TopKCase{0, 0}, TopKCase{1, 1}, TopKCase{4, 4}, TopKCase{5, 5},
                      TopKCase{6, 5}, TopKCase{std::numeric_limits<std::int32_t>::max(), 5}),
    [](const auto& info) {
        const std::string k = std::to_string(info.param.k);
        // Test names cannot hold '-', so a negative count is spelled with "Minus".
        return "Count" + (k[0] == '-' ? "Minus" + k.substr(1) : k);
    });

// Negative, zero and positive k all leave an empty list empty.
TEST(SelectTopK, EmptyListStaysEmpty) {
    for (std::int32_t k : {-1, 0, 3}) {
        std::vector<ScoredPoint> points;
        select_top_k(points, k);
        EXPECT_TRUE(points.empty()) << k;
    }
}

}  // namespace
}  // namespace torvane::test

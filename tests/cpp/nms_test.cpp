/*
 * Checks grid_nms on score-sorted candidates, using table cases and checks over the whole grid. A
 * kept candidate suppresses any later one within two rows and two columns, and a suppressed one
 * suppresses nothing. The returned NmsGrids pairs a suppression grid, whose cells end as kKept or
 * 0, with an index grid whose kept cells hold the candidate's position in the sorted list.
 * kept_pixels reads the survivors back in raster order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

namespace torvane::test {
namespace {

// Orders candidates given in raster order and suppresses them, as extract does.
std::vector<Pixel> survivors_of(std::vector<ScoredPoint> candidates) {
    // Sorting must come first: grid_nms takes the list as given, so without this step
    // StrongerLaterInRasterOrder would hand it the weaker (10, 10) first.
    sort_by_score(candidates);
    return kept_pixels(grid_nms(candidates));
}

// The strongest cell scores 0.9 and every other 0.1 + 0.01 per column from left. So window(8, 8,
// 5, 10, 10) puts 0.9 at (10, 10) and at most 0.14 elsewhere, all within two of the centre.
std::vector<ScoredPoint> window(int top, int left, int size, int strongest_row, int strongest_col) {
    std::vector<ScoredPoint> points;
    for (int r = top; r < top + size; ++r) {
        for (int c = left; c < left + size; ++c) {
            const bool strongest = r == strongest_row && c == strongest_col;
            points.push_back({static_cast<float>(r), static_cast<float>(c),
                              strongest ? 0.9f : 0.1f + 0.01f * static_cast<float>(c - left)});
        }
    }
    return points;
}

struct NmsCase {
    std::string name;
    std::vector<ScoredPoint> candidates;  // raster order
    std::vector<Pixel> kept;              // raster order
};

class GridNms : public ::testing::TestWithParam<NmsCase> {};

TEST_P(GridNms, KeepsOnlyCandidatesNoEarlierKeptOneReaches) {
    EXPECT_EQ(survivors_of(GetParam().candidates), GetParam().kept);
}

// The diagonal and "Apart" cases fix the reach: (12, 12) falls to (10, 10), but a gap of three
// rows or three columns keeps both. In SuppressedCandidateSuppressesNothing, (10, 12) falls to
// (10, 10) and so cannot remove (10, 14).
INSTANTIATE_TEST_SUITE_P(
    Table, GridNms,
    ::testing::Values(
        NmsCase{"DiagonalWithinReach", {{10, 10, 0.9f}, {12, 12, 0.8f}}, {{10, 10}}},
        NmsCase{"ThreeRowsApart", {{10, 10, 0.9f}, {13, 10, 0.8f}}, {{10, 10}, {13, 10}}},
        NmsCase{"ThreeColumnsApart", {{10, 10, 0.9f}, {12, 13, 0.8f}}, {{10, 10}, {12, 13}}},
        NmsCase{"StrongerLaterInRasterOrder", {{10, 10, 0.5f}, {11, 11, 0.9f}}, {{11, 11}}},
        NmsCase{"SuppressedCandidateSuppressesNothing",
                {{10, 10, 0.9f}, {10, 12, 0.8f}, {10, 14, 0.7f}},
                {{10, 10}, {10, 14}}},
        NmsCase{"CentredWindow", window(8, 8, 5, 10, 10), {{10, 10}}},
        NmsCase{"BlockWithStrongestInCorner", window(20, 30, 3, 22, 32), {{22, 32}}},
        NmsCase{"EqualScoresRasterOrderWins", {{10, 12, 0.5f}, {11, 10, 0.5f}}, {{10, 12}}},
        NmsCase{"SixteenEqualScores",
                equal_scores_in_row(10, 10, 25),
                {{10, 10}, {10, 13}, {10, 16}, {10, 19}, {10, 22}, {10, 25}}},
        NmsCase{"SeventeenEqualScores",
                equal_scores_in_row(10, 10, 26),
                {{10, 10}, {10, 15}, {10, 18}, {10, 23}, {10, 26}}},
        NmsCase{"NoCandidates", {}, {}}),
    [](const auto& info) { return info.param.name; });

// The sort does not leave seventeen equal scores in raster order: column 18 ends at position 0 and
// column 26 at position 1. Each kept cell of the index grid must record that sorted position.
TEST(GridNms, SeventeenEqualScoresIndexGridHoldsSortedPositions) {
    std::vector<ScoredPoint> candidates = equal_scores_in_row(10, 10, 26);
    sort_by_score(candidates);
    const NmsGrids grids = grid_nms(candidates);
    const int kept_cols[] = {10, 15, 18, 23, 26};
    const int positions[] = {9, 12, 0, 4, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(grids.index_grid.at(10, kept_cols[i]), positions[i]);
}

// After suppression only kept (-1) and empty (0) cells remain, and every
// kept candidate's cell records where it stands in the sorted list.
TEST(GridNms, GridsDescribeEveryCandidate) {
    // A 20 x 30 block whose scores take the 17 values 0/16 to 16/16, so ties abound. At (100,
    // 200), 3700 + 2200 = 5900 and 5900 % 17 = 1, giving 1/16.
    std::vector<ScoredPoint> candidates;
    for (int r = 100; r < 120; ++r) {
        for (int c = 200; c < 230; ++c) {
            const int mixed = (r * 37 + c * 11) % 17;
            candidates.push_back({static_cast<float>(r), static_cast<float>(c),
                                  static_cast<float>(mixed) / 16.0f});
        }
    }
    sort_by_score(candidates);
    const NmsGrids grids = grid_nms(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int r = static_cast<int>(candidates[i].row);
        const int c = static_cast<int>(candidates[i].col);
        if (grids.suppression_grid.at(r, c) == kKept) {
            ASSERT_EQ(grids.index_grid.at(r, c), static_cast<int>(i));
        }
    }
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) {
            const int s = grids.suppression_grid.at(r, c);
            ASSERT_TRUE(s == kKept || s == 0) << r << ", " << c << " holds " << s;
        }
    }
    const std::vector<Pixel> kept = kept_pixels(grids);
    for (std::size_t a = 0; a < kept.size(); ++a) {
        for (std::size_t b = a + 1; b < kept.size(); ++b) {
            ASSERT_TRUE(std::abs(kept[a].first - kept[b].first) > 2 ||
                        std::abs(kept[a].second - kept[b].second) > 2);
        }
    }
}

// Nothing is kept, so no cell of the index grid is ever read.
TEST(GridNms, NoCandidatesKeepNothing) {
    const NmsGrids grids = grid_nms({});
    for (int r = 0; r < kImageRows; ++r) {
        for (int c = 0; c < kImageCols; ++c) ASSERT_EQ(grids.suppression_grid.at(r, c), 0);
    }
}

// With every score distinct and falling in raster order, the kept points are
// the lattice of every third row and column from (4, 4).
TEST(GridNms, FallingScoresOverTheScanRegionKeepAThreePixelLattice) {
    std::vector<ScoredPoint> candidates;
    // Rows 4 to 475 and columns 4 to 635 give 472 x 632 = 298,304 candidates. Counting down ends
    // at 1, and every score is an exact float because all lie below 2^24.
    float score = 472.0f * 632.0f;
    for (int r = 4; r <= 475; ++r) {
        for (int c = 4; c <= 635; ++c) {
            candidates.push_back({static_cast<float>(r), static_cast<float>(c), score});
            score -= 1.0f;
        }
    }
    std::vector<Pixel> lattice;
    // Every third column from 4 stops at 634 and every third row at 475, so 211 columns by 158
    // rows make 33,338 pixels.
    for (int r = 4; r <= 475; r += 3) {
        for (int c = 4; c <= 634; c += 3) lattice.emplace_back(r, c);
    }
    ASSERT_EQ(lattice.size(), 33338u);
    EXPECT_EQ(survivors_of(candidates), lattice);
}

// All 298,304 scan pixels share one score: introsort's order for equal
// scores, not raster order, decides the kept set.
TEST(GridNms, ZeroDetectorVolumeKeepsTheIntrosortOrderSet) {
    // A default DetectorVolume is all zero, so every pixel gets the same heat; the kept count is
    // pinned for that tie.
    const ProbabilityVolume volume = DetectorVolume().softmax();
    const std::vector<Pixel> kept = survivors_of(collect_candidates(HeatMap(volume), 0.015f));
    EXPECT_EQ(kept.size(), 24736u);
}

}  // namespace
}  // namespace torvane::test

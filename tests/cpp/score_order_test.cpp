#include <random>
#include <string>

#include "tests/cpp/fixtures.h"

namespace torvane::test {
namespace {

// Heat drawn from `levels` values only, so that equal scores are common; with
// `spacing` > 1 the non-zero pixels sit on a lattice that far apart.
ProbabilityVolume quantised_volume(unsigned seed, int levels, int spacing) {
    ProbabilityVolume volume = uniform_volume(0.0f);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> level(1, levels);
    for (int r = 0; r < kImageRows; r += spacing) {
        for (int c = 0; c < kImageCols; c += spacing) {
            set_heat(volume, r, c, static_cast<float>(level(generator)) / static_cast<float>(levels + 1));
        }
    }
    return volume;
}

std::vector<ScoredPoint> survivors_after(std::vector<ScoredPoint> candidates, const HeatMap& heat,
                                         void (*order)(std::vector<ScoredPoint>&)) {
    order(candidates);
    const NmsGrids grids = grid_nms(candidates);
    return collect_survivors(grids.suppression_grid, grids.index_grid, candidates, heat, true);
}

struct OrderCase {
    unsigned seed;
    int levels;
    int spacing;
};

class ScoreOrder : public ::testing::TestWithParam<OrderCase> {};

// Whatever ties there are, near or far, suppression keeps what it keeps in
// std::sort's order, and the refined survivors match to the bit.
TEST_P(ScoreOrder, KeepsWhatStdSortOrderKeeps) {
    const OrderCase& p = GetParam();
    const ProbabilityVolume volume = quantised_volume(p.seed, p.levels, p.spacing);
    const HeatMap heat(volume);
    const std::vector<ScoredPoint> candidates = collect_candidates(heat, 0.01f);
    ASSERT_FALSE(candidates.empty());
    const std::vector<ScoredPoint> expected = survivors_after(candidates, heat, sort_by_score);
    const std::vector<ScoredPoint> actual = survivors_after(candidates, heat, order_for_suppression);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(bits(actual[i].row), bits(expected[i].row)) << i;
        EXPECT_EQ(bits(actual[i].col), bits(expected[i].col)) << i;
        EXPECT_EQ(bits(actual[i].score), bits(expected[i].score)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScoreOrder,
                         ::testing::Values(OrderCase{1, 3, 1},        // ties everywhere, near
                                           OrderCase{2, 40, 1},       // some near ties
                                           OrderCase{3, 5000, 1},     // rare near ties
                                           OrderCase{4, 20, 3},       // ties only far apart
                                           OrderCase{5, 1000000, 2},  // nearly distinct
                                           OrderCase{6, 2, 7}),       // long runs of one score
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

// With distinct scores there is one descending order, and it is std::sort's.
TEST(ScoreOrder, DistinctScoresGiveStdSortOrder) {
    std::vector<ScoredPoint> points;
    for (int i = 0; i < 3000; ++i) {
        points.push_back({static_cast<float>(4 + i / 600), static_cast<float>(4 + i % 600),
                          static_cast<float>((i * 7919) % 3001) / 3001.0f});
    }
    std::vector<ScoredPoint> expected = points;
    sort_by_score(expected);
    order_for_suppression(points);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].row, expected[i].row) << i;
        EXPECT_EQ(points[i].col, expected[i].col) << i;
    }
}

}  // namespace
}  // namespace torvane::test

namespace torvane::test {
namespace {

struct HeadCase {
    unsigned seed;
    int levels;  // distinct scores drawn from; few levels mean many ties
    std::int32_t max_kepoint_num;
};

class SurvivorOrder : public ::testing::TestWithParam<HeadCase> {};

// Survivors come in raster order; the head that the cut keeps must be
// std::sort's, record for record.
TEST_P(SurvivorOrder, HeadIsStdSortHead) {
    const HeadCase& p = GetParam();
    std::mt19937 generator(p.seed);
    std::uniform_int_distribution<int> level(1, p.levels);
    std::vector<ScoredPoint> survivors;
    for (int r = 4; r <= 475; r += 3) {
        for (int c = 4; c <= 635; c += 7) {
            survivors.push_back({static_cast<float>(r), static_cast<float>(c),
                                 static_cast<float>(level(generator)) / static_cast<float>(p.levels + 1)});
        }
    }
    std::vector<ScoredPoint> expected = survivors;
    sort_by_score(expected);
    order_survivors(survivors, p.max_kepoint_num);
    ASSERT_EQ(survivors.size(), expected.size());
    const std::size_t head = p.max_kepoint_num < 0
                                 ? expected.size()
                                 : std::min<std::size_t>(p.max_kepoint_num, expected.size());
    for (std::size_t i = 0; i < head; ++i) {
        EXPECT_EQ(bits(survivors[i].row), bits(expected[i].row)) << i;
        EXPECT_EQ(bits(survivors[i].col), bits(expected[i].col)) << i;
        EXPECT_EQ(bits(survivors[i].score), bits(expected[i].score)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SurvivorOrder,
                         ::testing::Values(HeadCase{1, 3, 500},         // ties in the head
                                           HeadCase{2, 100000000, 500},  // a distinct head
                                           HeadCase{3, 100000000, -1},   // everything kept
                                           HeadCase{4, 2000, -1},        // ties somewhere
                                           HeadCase{5, 2000, 1},
                                           HeadCase{6, 1, 10},           // one score
                                           HeadCase{7, 50, 0}),
                         [](const ::testing::TestParamInfo<HeadCase>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace torvane::test

#include "decode/suppression_order.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/candidates.h"
#include "decode/geometry.h"

namespace torvane {
namespace {

constexpr int kDigitBits = 11;
constexpr int kBuckets = 1 << kDigitBits;
constexpr int kPasses = 3;  // 33 bits cover the 32 of a score
constexpr std::size_t kLongestRunChecked = 64;

// Heat values are never negative or NaN, so their bit patterns order like
// the values; inverting them puts the highest score first.
std::uint32_t descending_key(float score) {
    std::uint32_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    return ~bits;
}

// A stable least-significant-digit radix sort, highest score first.
void radix_sort_by_score(std::vector<ScoredPoint>& points) {
    std::vector<ScoredPoint> buffer(points.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = pass * kDigitBits;
        std::array<std::size_t, kBuckets> starts{};
        for (const ScoredPoint& p : points) ++starts[(descending_key(p.score) >> shift) & (kBuckets - 1)];
        std::size_t total = 0;
        for (std::size_t& start : starts) {
            const std::size_t count = start;
            start = total;
            total += count;
        }
        for (const ScoredPoint& p : points) {
            buffer[starts[(descending_key(p.score) >> shift) & (kBuckets - 1)]++] = p;
        }
        points.swap(buffer);
    }
}

bool within_reach(const ScoredPoint& a, const ScoredPoint& b) {
    return std::abs(static_cast<int>(a.row) - static_cast<int>(b.row)) <= kNmsRadius &&
           std::abs(static_cast<int>(a.col) - static_cast<int>(b.col)) <= kNmsRadius;
}

// Whether the order of equal scores could change what grid_nms keeps: two
// candidates of one score within reach of each other, or a run of one score
// too long to check pair by pair.
bool ties_matter(const std::vector<ScoredPoint>& sorted) {
    for (std::size_t first = 0; first < sorted.size();) {
        std::size_t last = first + 1;
        while (last < sorted.size() && sorted[last].score == sorted[first].score) ++last;
        if (last - first > kLongestRunChecked) return true;
        for (std::size_t a = first; a < last; ++a) {
            for (std::size_t b = a + 1; b < last; ++b) {
                if (within_reach(sorted[a], sorted[b])) return true;
            }
        }
        first = last;
    }
    return false;
}

// A quick look at the raster order before any sorting: two candidates side by
// side in one row with one score settle the question at once, as in a flat
// heat map where every candidate has the same score.
bool row_neighbours_tie(const std::vector<ScoredPoint>& raster) {
    for (std::size_t i = 1; i < raster.size(); ++i) {
        if (raster[i].row == raster[i - 1].row && raster[i].col - raster[i - 1].col <= kNmsRadius &&
            raster[i].score == raster[i - 1].score) {
            return true;
        }
    }
    return false;
}

}  // namespace

void order_for_suppression(std::vector<ScoredPoint>& candidates) {
    if (row_neighbours_tie(candidates)) {
        sort_by_score(candidates);
        return;
    }
    std::vector<ScoredPoint> sorted = candidates;
    radix_sort_by_score(sorted);
    if (ties_matter(sorted)) {
        sort_by_score(candidates);
    } else {
        candidates.swap(sorted);
    }
}

}  // namespace torvane

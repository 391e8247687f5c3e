#include "decode/score_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// A stable least-significant-digit radix sort, highest score first, into a
// new list. The counts of all three digits come from one read of the input.
std::vector<ScoredPoint> radix_sorted(const std::vector<ScoredPoint>& points) {
    const std::size_t n = points.size();
    std::array<std::array<std::uint32_t, kBuckets>, kPasses> starts{};
    for (const ScoredPoint& p : points) {
        const std::uint32_t key = descending_key(p.score);
        for (int pass = 0; pass < kPasses; ++pass) ++starts[pass][(key >> (pass * kDigitBits)) & (kBuckets - 1)];
    }
    for (auto& digit_starts : starts) {
        std::uint32_t total = 0;
        for (std::uint32_t& start : digit_starts) {
            const std::uint32_t count = start;
            start = total;
            total += count;
        }
    }
    std::vector<ScoredPoint> sorted(n);
    std::unique_ptr<ScoredPoint[]> between(new ScoredPoint[n]);
    // Three passes end where they began: input, into `sorted`, into
    // `between`, back into `sorted`.
    const ScoredPoint* from[kPasses] = {points.data(), sorted.data(), between.get()};
    ScoredPoint* to[kPasses] = {sorted.data(), between.get(), sorted.data()};
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = pass * kDigitBits;
        for (std::size_t i = 0; i < n; ++i) {
            const ScoredPoint& p = from[pass][i];
            to[pass][starts[pass][(descending_key(p.score) >> shift) & (kBuckets - 1)]++] = p;
        }
    }
    return sorted;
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

// Whether any two records among the first `count` share a score; the list is
// in descending order, so equal scores stand side by side.
bool head_has_ties(const std::vector<ScoredPoint>& sorted, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        if (sorted[i].score == sorted[i - 1].score) return true;
    }
    return false;
}

// Whether the highest score occurs more than once: then the head itself is
// tied, as when every score is equal, and a radix sort would be wasted.
bool top_score_repeats(const std::vector<ScoredPoint>& points) {
    float top = points[0].score;
    bool repeated = false;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].score > top) {
            top = points[i].score;
            repeated = false;
        } else if (points[i].score == top) {
            repeated = true;
        }
    }
    return repeated;
}

}  // namespace

void sort_by_score(std::vector<ScoredPoint>& points) {
    std::sort(points.begin(), points.end(),
              [](const ScoredPoint& a, const ScoredPoint& b) { return a.score > b.score; });
}

void order_survivors(std::vector<ScoredPoint>& survivors, std::int32_t max_kepoint_num) {
    if (survivors.size() < 2) return;
    const std::size_t kept = max_kepoint_num < 0
                                 ? survivors.size()
                                 : std::min<std::size_t>(static_cast<std::size_t>(max_kepoint_num),
                                                         survivors.size());
    if (kept == 0) return;
    if (top_score_repeats(survivors)) {
        sort_by_score(survivors);
        return;
    }
    std::vector<ScoredPoint> sorted = radix_sorted(survivors);
    if (head_has_ties(sorted, std::min(kept + 1, sorted.size()))) {
        sort_by_score(survivors);
    } else {
        survivors.swap(sorted);
    }
}

void order_for_suppression(std::vector<ScoredPoint>& candidates) {
    if (row_neighbours_tie(candidates)) {
        sort_by_score(candidates);
        return;
    }
    std::vector<ScoredPoint> sorted = radix_sorted(candidates);
    if (ties_matter(sorted)) {
        sort_by_score(candidates);
    } else {
        candidates.swap(sorted);
    }
}

}  // namespace torvane

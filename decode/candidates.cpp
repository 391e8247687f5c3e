#include "decode/candidates.h"

#include <algorithm>

namespace torvane {

std::vector<ScoredPoint> collect_candidates(const HeatMap& heat, float conf_thresh) {
    std::vector<ScoredPoint> candidates;
    for (int r = kScanFirstRow; r <= kScanLastRow; ++r) {
        for (int c = kScanFirstCol; c <= kScanLastCol; ++c) {
            const float v = heat(r, c);
            // false for NaN on either side: NaN heat is never a candidate
            if (v >= conf_thresh) {
                candidates.push_back({static_cast<float>(r), static_cast<float>(c), v});
            }
        }
    }
    return candidates;
}

void sort_by_score(std::vector<ScoredPoint>& points) {
    std::sort(points.begin(), points.end(),
              [](const ScoredPoint& a, const ScoredPoint& b) { return a.score > b.score; });
}

}  // namespace torvane

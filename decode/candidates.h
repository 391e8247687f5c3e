#pragma once

#include <vector>

#include "decode/probability.h"
#include "decode/records.h"

namespace torvane {

// Every pixel of the scan region whose heat reaches the threshold, in raster order.
std::vector<ScoredPoint> collect_candidates(const HeatMap& heat, float conf_thresh);

// Highest score first. Equal scores keep the order std::sort leaves them in,
// which decides ties in suppression, so no other sort may stand in for it.
void sort_by_score(std::vector<ScoredPoint>& points);

}  // namespace torvane

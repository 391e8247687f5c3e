#pragma once

#include <vector>

#include "decode/probability.h"
#include "decode/records.h"

namespace torvane {

// Every pixel of the scan region whose heat reaches the threshold, in raster order.
std::vector<ScoredPoint> collect_candidates(const HeatMap& heat, float conf_thresh);

}  // namespace torvane

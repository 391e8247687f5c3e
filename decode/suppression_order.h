#pragma once

#include <vector>

#include "decode/records.h"

namespace torvane {

// Puts the candidates in an order that gives grid_nms exactly the result that
// sort_by_score's order gives, faster where it can.
//
// grid_nms keeps a candidate when no kept candidate before it lies within
// reach, so a candidate's fate depends only on the candidates within reach
// that come before it. In any order from the highest score to the lowest,
// those are the ones within reach of higher score, unless two candidates
// within reach share a score. Only then does the order of equal scores, and
// so std::sort's own order, matter; then, and for long runs of one score
// that would be slow to check, this is sort_by_score itself.
void order_for_suppression(std::vector<ScoredPoint>& candidates);

}  // namespace torvane

#pragma once

#include <cstdint>
#include <vector>

#include "decode/records.h"

namespace torvane {

// Highest score first. Equal scores keep the order std::sort leaves them in,
// which decides ties in suppression, so no other sort may stand in for it.
void sort_by_score(std::vector<ScoredPoint>& points);

// Orders that give exactly what sort_by_score's std::sort gives, where what
// they are used for can be shown to depend on nothing else, and fall back to
// sort_by_score itself where it might. The fast path is a radix sort, highest
// score first, which on distinct scores is the one descending order there is.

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

// Orders the survivors so that their first max_kepoint_num records (all of
// them for a negative count) are those of sort_by_score, in its order. The
// records beyond the cut may stand in another order: they are dropped. With
// no equal scores up to and including the first record past the cut, the
// head is the same in every descending order.
void order_survivors(std::vector<ScoredPoint>& survivors, std::int32_t max_kepoint_num);

}  // namespace torvane

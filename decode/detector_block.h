#pragma once

#include <memory>

#include "decode/records.h"

namespace torvane {

// The 65 x 60 x 80 block of a detector volume whose channels lie together in
// each cell, copied bit for bit into the dense channel-first block that
// cell_softmax reads, from cell (0, 0) on.
std::unique_ptr<float[]> channel_first_detector(const CellFirstVolume& source);

}  // namespace torvane

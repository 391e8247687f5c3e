#pragma once

#include <memory>

#include "decode/records.h"

namespace torvane {

// The 65 x 60 x 80 block of a detector volume whose channels lie together in
// each cell, copied bit for bit into the dense channel-first block that
// cell_softmax reads, from cell (0, 0) on.
std::unique_ptr<float[]> channel_first_detector(const CellFirstVolume& source);

// The same block of a detector volume in any other layout, copied bit for
// bit in the order of its strides.
std::unique_ptr<float[]> copy_detector_block(const StridedVolume& source);

}  // namespace torvane

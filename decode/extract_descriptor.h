#pragma once

#include "decode/array_input.h"

namespace torvane {

// One unit descriptor per (x, y) pair along axis 1 of pixel_numpy,
// interpolated from the descriptor volume: an (N, 256) array.
FloatArray extract_descriptor(const FloatArray& pixel_numpy, const FloatArray& coarse_desc_numpy);

}  // namespace torvane

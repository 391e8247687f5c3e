#pragma once

#include <cstdint>

#include <pybind11/pytypes.h>

#include "decode/array_input.h"

namespace torvane {

// Keypoints (n, 2) as (x, y), unit descriptors (n, 256) and scores (n,),
// strongest first, from a detector volume and a descriptor volume.
pybind11::tuple extract(const FloatArray& semi_numpy, const FloatArray& coarse_desc,
                        int max_kepoint_num, bool use_subpixel, float conf_thresh);

}  // namespace torvane

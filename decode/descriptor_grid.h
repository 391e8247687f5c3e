#pragma once

#include <functional>

#include "decode/records.h"

namespace torvane {

// Hands over the descriptor volume's data, as one dense row-major block of at
// least 256 x rows x cols float32 values, once the grid exists.
using DescriptorData = std::function<const float*()>;

// Allocates a rows x cols grid, prints "dim_desc_1 = rows dim_desc_2 = cols",
// then asks for the data and copies it cell first.
DescriptorGrid build_descriptor_grid(int rows, int cols, const DescriptorData& request_data);

}  // namespace torvane

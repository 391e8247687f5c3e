#pragma once

// The decoding steps, free of Python: the module's two operations and the
// C++ tests both build on these.
#include "decode/array_layout.h"
#include "decode/candidates.h"
#include "decode/descriptor_grid.h"
#include "decode/detector_block.h"
#include "decode/geometry.h"
#include "decode/interpolate.h"
#include "decode/nms.h"
#include "decode/pixel_grid.h"
#include "decode/positions.h"
#include "decode/probability.h"
#include "decode/records.h"
#include "decode/sampling.h"
#include "decode/score_order.h"
#include "decode/strided_block.h"
#include "decode/survivors.h"

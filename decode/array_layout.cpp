#include "decode/array_layout.h"

#include <cstring>

namespace torvane {

std::vector<float> row_major_values(const ArrayLayout& array, std::size_t count) {
    std::vector<float> values(count);
    const std::size_t axes = array.shape.size();
    std::vector<std::ptrdiff_t> index(axes, 0);
    std::ptrdiff_t offset = 0;  // of the next value, in bytes
    for (std::size_t n = 0; n < count; ++n) {
        std::memcpy(&values[n], array.data + offset, sizeof(float));
        // The last axis steps first; an axis that runs out goes back to its
        // start and carries into the one before it.
        for (std::size_t axis = axes; axis-- > 0;) {
            offset += array.strides[axis];
            if (++index[axis] < array.shape[axis]) break;
            offset -= array.strides[axis] * array.shape[axis];
            index[axis] = 0;
        }
    }
    return values;
}

}  // namespace torvane

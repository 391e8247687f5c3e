#pragma once

#include <cstddef>
#include <vector>

namespace torvane {

// A float32 array as it was handed in: where its data start, its shape, its
// strides in bytes and what NumPy found of its layout. It is read once, where
// the array enters a call, and the call reads the array through it alone, so
// that nothing done to the array object afterwards (a new shape or new
// strides, set by another thread while a line waits for standard output)
// reaches what the call reads.
struct ArrayLayout {
    const char* data;
    std::vector<std::ptrdiff_t> shape;
    std::vector<std::ptrdiff_t> strides;
    bool aligned;  // the data and every stride a whole number of values
    bool dense;    // aligned, and one row-major block
};

// The first `count` values of `array` in row-major order, read through its
// strides at any alignment; the array holds at least `count` values.
std::vector<float> row_major_values(const ArrayLayout& array, std::size_t count);

}  // namespace torvane

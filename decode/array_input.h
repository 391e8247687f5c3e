#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/float_array.h"
#include "decode/descriptor_grid.h"
#include "decode/records.h"

namespace torvane {

// "(65, 60, 80)": the shape as the error messages quote it.
std::string shape_text(const FloatArray& array);

// Throws ValueError: "<name> must <must>; got shape (...)".
[[noreturn]] void refuse(const FloatArray& array, const char* name, const std::string& must);

// Throws ValueError unless every axis after the third has size 1.
void require_unit_trailing_axes(const FloatArray& array, const char* name);

// How far, in values, a volume's rows along its third axis lie apart along
// its first and second axes.
struct RowSteps {
    std::ptrdiff_t channel;
    std::ptrdiff_t row;
};

// The row steps of an array that is aligned and steps by one value along its
// third axis, so that every row of that axis lies dense where it is; none for
// any other array.
std::optional<RowSteps> dense_rows(const FloatArray& array);

// The cells of a volume that keeps each cell's channels together (axis 0
// steps by one float32), from index 0 of every axis; none for any other
// volume. Such cells are read as they lie, never copied whole.
std::optional<CellFirstVolume> cells_together(const FloatArray& volume);

// NumPy's dense copy of only the block `shape` of `array`, taken from index 0
// of its leading axes (every later axis has size 1), so that a broadcast or
// sliced view costs what is read of it, not what it spans.
FloatArray copy_block(const FloatArray& array, const std::vector<pybind11::ssize_t>& shape);

// The array itself when its data are one aligned dense row-major block;
// otherwise a dense array whose first `count` values are those of `array` in
// row-major order, which holds at least `count` values. Fewer than 2 x
// `count` values are copied, however large the array.
FloatArray dense_prefix(const FloatArray& array, pybind11::ssize_t count);

// Queries axes 1 and 2 of a descriptor volume, checks it, then builds the
// grid; `described` is how many keypoints or positions will be read from it.
DescriptorGrid load_descriptor_grid(const FloatArray& volume, const char* name,
                                    std::size_t described);

}  // namespace torvane

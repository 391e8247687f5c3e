#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decode/array_layout.h"
#include "decode/descriptor_grid.h"
#include "decode/float_array.h"
#include "decode/records.h"

namespace torvane {

// What the call reads of `array`, taken now and never again.
ArrayLayout layout_of(const FloatArray& array);

// The size of axis `axis`; for an axis that the array lacks, IndexError
// "invalid axis: <axis> (ndim = <axes>)", as an array's own axis query says.
std::ptrdiff_t axis_size(const ArrayLayout& array, std::size_t axis);

// "(65, 60, 80)": the shape as the error messages quote it.
std::string shape_text(const ArrayLayout& array);

// Throws ValueError: "<name> must <must>; got shape (...)".
[[noreturn]] void refuse(const ArrayLayout& array, const char* name, const std::string& must);

// Throws ValueError unless every axis after the third has size 1.
void require_unit_trailing_axes(const ArrayLayout& array, const char* name);

// How far, in values, a volume's rows along its third axis lie apart along
// its first and second axes.
struct RowSteps {
    std::ptrdiff_t channel;
    std::ptrdiff_t row;
};

// The row steps of an array that is aligned and steps by one value along its
// third axis, so that every row of that axis lies dense where it is; none for
// any other array.
std::optional<RowSteps> dense_rows(const ArrayLayout& array);

// The cells of a volume that keeps each cell's channels together (axis 0
// steps by one float32), from index 0 of every axis; none for any other
// volume. Such cells are read as they lie, never copied whole.
std::optional<CellFirstVolume> cells_together(const ArrayLayout& volume);

// The first three axes of a volume as they lie, from index 0 of every axis.
StridedVolume strided(const ArrayLayout& volume);

// Checks the axes of a descriptor volume, then builds the grid; `described`
// is how many keypoints or positions will be read from it.
DescriptorGrid load_descriptor_grid(const ArrayLayout& volume, const char* name,
                                    std::size_t described);

}  // namespace torvane

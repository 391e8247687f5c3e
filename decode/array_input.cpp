/*
 * Takes a snapshot of a NumPy float32 array and checks descriptor volumes against it. layout_of is
 * called once per array, and the other functions read only the ArrayLayout it returns.
 * load_descriptor_grid checks the axes, raising IndexError or ValueError that quote the shape. It
 * then hands build_descriptor_grid a callback that picks the source: the dense block, cells whose
 * channels lie together, or a general strided view.
 */
#include "decode/array_input.h"

#include <limits>

#include "decode/descriptor_grid.h"

namespace py = pybind11;

namespace torvane {
namespace {

constexpr int kAlignedFlag = 0x0100;  // NumPy's NPY_ARRAY_ALIGNED
constexpr std::ptrdiff_t kValue = sizeof(float);

}  // namespace

ArrayLayout layout_of(const FloatArray& array) {
    const int flags = array.flags();
    const bool aligned = flags & kAlignedFlag;
    // dense needs the C-contiguous flag as well as alignment, so a contiguous but misaligned array
    // goes through a non-dense path.
    return {reinterpret_cast<const char*>(array.data()),
            {array.shape(), array.shape() + array.ndim()},
            {array.strides(), array.strides() + array.ndim()},
            aligned,
            aligned && (flags & py::array::c_style)};
}

std::ptrdiff_t axis_size(const ArrayLayout& array, std::size_t axis) {
    if (axis >= array.shape.size()) {
        throw py::index_error("invalid axis: " + std::to_string(axis) +
                              " (ndim = " + std::to_string(array.shape.size()) + ")");
    }
    return array.shape[axis];
}

void refuse(const ArrayLayout& array, const char* name, const std::string& must) {
    throw py::value_error(std::string(name) + " must " + must + "; got shape " + shape_text(array));
}

std::string shape_text(const ArrayLayout& array) {
    std::string text = "(";
    for (std::size_t axis = 0; axis < array.shape.size(); ++axis) {
        if (axis > 0) text += ", ";
        text += std::to_string(array.shape[axis]);
    }
    // A one-axis shape gets a trailing comma, as a Python tuple prints: (5,).
    if (array.shape.size() == 1) text += ",";
    return text + ")";
}

void require_unit_trailing_axes(const ArrayLayout& array, const char* name) {
    // The loop starts at axis 3, so an array with three or fewer axes passes.
    for (std::size_t axis = 3; axis < array.shape.size(); ++axis) {
        if (array.shape[axis] != 1) refuse(array, name, "have size 1 along every axis after the third");
    }
}

std::optional<RowSteps> dense_rows(const ArrayLayout& array) {
    if (!array.aligned || array.strides[2] != kValue) return std::nullopt;
    // Aligned, every stride is a whole number of values.
    return RowSteps{array.strides[0] / kValue, array.strides[1] / kValue};
}

std::optional<CellFirstVolume> cells_together(const ArrayLayout& volume) {
    if (volume.strides[0] != kValue) return std::nullopt;
    return CellFirstVolume{volume.data, volume.strides[1], volume.strides[2]};
}

StridedVolume strided(const ArrayLayout& volume) {
    return {volume.data, volume.strides[0], volume.strides[1], volume.strides[2]};
}

DescriptorGrid load_descriptor_grid(const ArrayLayout& volume, const char* name,
                                    std::size_t described) {
    // Asking for axes 1 and 2 first raises IndexError for an array with fewer than three axes, so
    // shape[0] below always exists.
    const std::ptrdiff_t rows = axis_size(volume, 1);
    const std::ptrdiff_t cols = axis_size(volume, 2);
    if (volume.shape[0] < kDescriptorChannels) {
        refuse(volume, name, "have at least 256 channels along its first axis");
    }
    require_unit_trailing_axes(volume, name);
    // rows and cols are cast to int for the grid below, so each must fit in int32.
    constexpr std::ptrdiff_t kMaxCells = std::numeric_limits<std::int32_t>::max();
    if (rows > kMaxCells || cols > kMaxCells) {
        refuse(volume, name, "have at most 2147483647 cells along its second and third axes");
    }
    // An empty grid is allowed only when nothing will be read; shape (256, 0, 80) with described =
    // 0 passes.
    if (described > 0 && (rows == 0 || cols == 0)) {
        refuse(volume, name,
               "have at least one cell along its second and third axes when there is something "
               "to describe");
    }

    // The lambda runs only after the grid is allocated and its dimensions printed.
    return build_descriptor_grid(static_cast<int>(rows), static_cast<int>(cols),
                                 [&]() -> DescriptorSource {
        if (volume.dense) return reinterpret_cast<const float*>(volume.data);
        if (const std::optional<CellFirstVolume> cells = cells_together(volume)) return *cells;
        return strided(volume);
    });
}

}  // namespace torvane

#include "decode/array_input.h"

#include <cstring>
#include <limits>

#include "decode/descriptor_grid.h"

namespace py = pybind11;

namespace torvane {
namespace {

constexpr int kAlignedFlag = 0x0100;  // NumPy's NPY_ARRAY_ALIGNED

bool is_dense(const FloatArray& array) {
    const int flags = array.flags();
    return (flags & py::array::c_style) && (flags & kAlignedFlag);
}

// Steps `index` to the next place of the block `extents` in row-major order and
// returns how many bytes the data move by; past the last place it wraps to 0.
py::ssize_t advance(std::vector<py::ssize_t>& index, const std::vector<py::ssize_t>& extents,
                    const py::ssize_t* strides) {
    py::ssize_t moved = 0;
    for (std::size_t axis = index.size(); axis-- > 0;) {
        if (++index[axis] < extents[axis]) return moved + strides[axis];
        moved -= strides[axis] * (extents[axis] - 1);
        index[axis] = 0;
    }
    return moved;
}

// Copies the first `count` values of the block `extents` (one per axis, from
// index 0) of `array` into `out`, row-major. Only those values are touched,
// through the strides, each by memcpy as the data need not be aligned.
void gather(const FloatArray& array, const std::vector<py::ssize_t>& extents, py::ssize_t count,
            float* out) {
    const char* data = reinterpret_cast<const char*>(array.data());
    const py::ssize_t* strides = array.strides();
    std::vector<py::ssize_t> index(extents.size(), 0);
    py::ssize_t offset = 0;
    for (py::ssize_t i = 0; i < count; ++i) {
        std::memcpy(out + i, data + offset, sizeof(float));
        offset += advance(index, extents, strides);
    }
}

}  // namespace

void refuse(const FloatArray& array, const char* name, const std::string& must) {
    throw py::value_error(std::string(name) + " must " + must + "; got shape " + shape_text(array));
}

std::string shape_text(const FloatArray& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (axis > 0) text += ", ";
        text += std::to_string(array.shape()[axis]);
    }
    if (array.ndim() == 1) text += ",";
    return text + ")";
}

void require_unit_trailing_axes(const FloatArray& array, const char* name) {
    for (py::ssize_t axis = 3; axis < array.ndim(); ++axis) {
        if (array.shape()[axis] != 1) refuse(array, name, "have size 1 along every axis after the third");
    }
}

FloatArray dense_block(const FloatArray& array, const std::vector<py::ssize_t>& shape) {
    if (is_dense(array)) return array;
    std::vector<py::ssize_t> extents = shape;
    extents.resize(static_cast<std::size_t>(array.ndim()), 1);
    FloatArray copy(shape);
    gather(array, extents, copy.size(), copy.mutable_data());
    return copy;
}

FloatArray dense_prefix(const FloatArray& array, py::ssize_t count) {
    if (is_dense(array)) return array;
    FloatArray copy(std::vector<py::ssize_t>{count});
    gather(array, std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()), count,
           copy.mutable_data());
    return copy;
}

DescriptorGrid load_descriptor_grid(const FloatArray& volume, const char* name,
                                    std::size_t described) {
    const py::ssize_t rows = volume.shape(1);
    const py::ssize_t cols = volume.shape(2);
    if (volume.shape(0) < kDescriptorChannels) {
        refuse(volume, name, "have at least 256 channels along its first axis");
    }
    require_unit_trailing_axes(volume, name);
    constexpr py::ssize_t kMaxCells = std::numeric_limits<std::int32_t>::max();
    if (rows > kMaxCells || cols > kMaxCells) {
        refuse(volume, name, "have at most 2147483647 cells along its second and third axes");
    }
    if (described > 0 && (rows == 0 || cols == 0)) {
        refuse(volume, name,
               "have at least one cell along its second and third axes when there is something "
               "to describe");
    }

    py::object dense;
    py::buffer_info view;
    return build_descriptor_grid(static_cast<int>(rows), static_cast<int>(cols), [&]() {
        FloatArray data = dense_block(volume, {kDescriptorChannels, rows, cols});
        view = data.request();
        dense = std::move(data);
        return static_cast<const float*>(view.ptr);
    });
}

}  // namespace torvane

#include "decode/array_input.h"

#include <limits>

#include "decode/descriptor_grid.h"

namespace py = pybind11;

namespace torvane {
namespace {

constexpr int kAlignedFlag = 0x0100;  // NumPy's NPY_ARRAY_ALIGNED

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

FloatArray dense_array(const FloatArray& array) {
    const int flags = array.flags();
    if ((flags & py::array::c_style) && (flags & kAlignedFlag)) return array;
    auto& api = py::detail::npy_api::get();
    constexpr int kRequirements = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | kAlignedFlag |
                                  py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_;
    PyObject* copy = api.PyArray_FromAny_(array.ptr(), py::dtype::of<float>().release().ptr(), 0, 0,
                                          kRequirements, nullptr);
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<FloatArray>(copy);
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
        FloatArray data = dense_array(volume);
        view = data.request();
        dense = std::move(data);
        return static_cast<const float*>(view.ptr);
    });
}

}  // namespace torvane

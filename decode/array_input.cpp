#include "decode/array_input.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "decode/descriptor_grid.h"
#include "module/thread_end.h"

namespace py = pybind11;

namespace torvane {
namespace {

constexpr int kAlignedFlag = 0x0100;  // NumPy's NPY_ARRAY_ALIGNED
constexpr py::ssize_t kValue = sizeof(float);

bool is_dense(const FloatArray& array) {
    const int flags = array.flags();
    return (flags & py::array::c_style) && (flags & kAlignedFlag);
}

// Cell rows of a descriptor volume that NumPy copies at a time: a run's
// copy stays in cache until the grid takes it, and never needs the whole
// block's storage.
constexpr py::ssize_t kRunBytes = 256 * 1024;

// The view of `array`'s data `offset` bytes past its first value, with this
// shape and these byte strides.
py::array view_of(const FloatArray& array, py::ssize_t offset, std::vector<py::ssize_t> shape,
                  std::vector<py::ssize_t> strides) {
    return py::array(py::dtype::of<float>(), std::move(shape), std::move(strides),
                     reinterpret_cast<const char*>(array.data()) + offset, array);
}

// NumPy's dense row-major copy of `view`.
FloatArray dense_copy(const py::array& view) {
    auto& api = py::detail::npy_api::get();
    // NumPy may let other threads run while it copies.
    PyObject* const copy = halt_at_thread_end(
        [&api, &view] { return api.PyArray_NewCopy_(view.ptr(), 0 /* NPY_CORDER */); });
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<FloatArray>(copy);
}

// Copies cell rows [first, first + count) of a descriptor volume's block, by
// NumPy, into `out`, which lies in `storage` and takes them dense and
// channel first.
void copy_rows(const FloatArray& volume, py::ssize_t first, py::ssize_t count, float* out,
               const py::object& storage) {
    const std::vector<py::ssize_t> shape{kDescriptorChannels, count, volume.shape(2)};
    const py::array rows = view_of(volume, first * volume.strides(1), shape,
                                   {volume.strides(0), volume.strides(1), volume.strides(2)});
    const py::array target(py::dtype::of<float>(), shape, {}, out, storage);
    auto& api = py::detail::npy_api::get();
    // NumPy may let other threads run while it copies.
    const int failed = halt_at_thread_end(
        [&api, &rows, &target] { return api.PyArray_CopyInto_(target.ptr(), rows.ptr()); });
    if (failed) throw py::error_already_set();
}

// A descriptor volume handed over as runs of cell rows that NumPy copies,
// each into `storage`, which holds one run.
ChannelFirstRuns runs_of(const FloatArray& volume, py::object& storage) {
    const py::ssize_t rows = volume.shape(1);
    const py::ssize_t cols = volume.shape(2);
    const py::ssize_t run_cells = kRunBytes / static_cast<py::ssize_t>(sizeof(Descriptor));
    const py::ssize_t rows_per_run =
        std::min(rows, std::max<py::ssize_t>(1, run_cells / std::max<py::ssize_t>(cols, 1)));
    FloatArray run(std::vector<py::ssize_t>{kDescriptorChannels * rows_per_run * cols});
    float* const out = run.mutable_data();
    storage = std::move(run);
    return {static_cast<int>(rows_per_run), [&volume, &storage, out](int first, int count) {
                copy_rows(volume, first, count, out, storage);
                return static_cast<const float*>(out);
            }};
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

std::optional<RowSteps> dense_rows(const FloatArray& array) {
    if (!(array.flags() & kAlignedFlag) || array.strides(2) != kValue) return std::nullopt;
    // Aligned, every stride is a whole number of values.
    return RowSteps{array.strides(0) / kValue, array.strides(1) / kValue};
}

std::optional<CellFirstVolume> cells_together(const FloatArray& volume) {
    if (volume.strides(0) != kValue) return std::nullopt;
    return CellFirstVolume{volume.data(), volume.strides(1), volume.strides(2)};
}

FloatArray copy_block(const FloatArray& array, const std::vector<py::ssize_t>& shape) {
    return dense_copy(
        view_of(array, 0, shape, {array.strides(0), array.strides(1), array.strides(2)}));
}

FloatArray dense_prefix(const FloatArray& array, py::ssize_t count) {
    if (is_dense(array) || count == 0) return array;
    // The innermost axis whose slices from index 0 on, with every later axis
    // whole, hold `count` values; the earlier axes stay at index 0. No product
    // overflows, as none exceeds the array's size.
    py::ssize_t axis = array.ndim() - 1;
    py::ssize_t inner = 1;  // values in one slice of `axis`
    while (inner * array.shape(axis) < count) inner *= array.shape(axis--);
    std::vector<py::ssize_t> shape{(count + inner - 1) / inner};
    shape.insert(shape.end(), array.shape() + axis + 1, array.shape() + array.ndim());
    return dense_copy(view_of(array, 0, std::move(shape),
                              std::vector<py::ssize_t>(array.strides() + axis,
                                                       array.strides() + array.ndim())));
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

    py::object storage;  // of the runs' copies, kept until the grid is filled
    return build_descriptor_grid(static_cast<int>(rows), static_cast<int>(cols),
                                 [&]() -> DescriptorSource {
        if (is_dense(volume)) return volume.data();
        if (const std::optional<CellFirstVolume> cells = cells_together(volume)) return *cells;
        return runs_of(volume, storage);
    });
}

}  // namespace torvane

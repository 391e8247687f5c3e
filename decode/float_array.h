#pragma once

#include <pybind11/numpy.h>

namespace torvane {

// The float32 array of both operations: any array-like argument is converted
// to float32, and a float32 array is taken as it is, strides and all.
using FloatArray = pybind11::array_t<float, pybind11::array::forcecast>;

}  // namespace torvane

namespace pybind11 {
namespace detail {

// Defined with the module's loaders. Finds NumPy's array interface once per
// process. The first lookup imports NumPy, which runs Python code and so lets
// other threads in: they wait for it without holding the interpreter lock,
// and a signal whose handler raises while they wait (Ctrl-C) raises there. A
// call made again on the importing thread while the import runs (a finalizer,
// signal handler or import hook) raises RuntimeError instead of waiting on
// itself. A failed lookup leaves nothing behind, and the next call tries
// again; a thread that the interpreter ends during it at shutdown waits there
// for the process to end.
void load_numpy_api();

// The float32 array parameters. Unlike pybind11's own caster, it holds no
// array until a call's argument is loaded, so nothing reaches NumPy before
// load_numpy_api has run; the conversion itself is pybind11's.
template <>
struct type_caster<torvane::FloatArray> {
    using type = torvane::FloatArray;

    bool load(handle src, bool convert) {
        load_numpy_api();
        if (!convert && !type::check_(src)) return false;
        value = type::ensure(src);
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy, handle) { return src.inc_ref(); }

    static constexpr auto name = handle_type_name<type>::name;
    operator type*() { return &value; }
    operator type&() { return value; }
    operator type&&() && { return std::move(value); }
    template <typename T_>
    using cast_op_type = movable_cast_op_type<T_>;

private:
    type value = reinterpret_steal<type>(handle());
};

}  // namespace detail
}  // namespace pybind11

#include "module/loaders.h"

#include "decode/extract.h"
#include "decode/extract_descriptor.h"

namespace py = pybind11;
using py::detail::cast_op;
using py::detail::function_call;
using py::detail::make_caster;

namespace torvane {
namespace {

template <std::size_t N>
bool all_loaded(const bool (&loaded)[N]) {
    for (bool ok : loaded) {
        if (!ok) return false;
    }
    return true;
}

}  // namespace

py::handle extract_impl(function_call& call) {
    make_caster<FloatArray> semi_numpy;
    make_caster<FloatArray> coarse_desc;
    make_caster<int> max_kepoint_num;
    make_caster<bool> use_subpixel;
    make_caster<float> conf_thresh;
    // A braced list runs its elements in order, every one of them.
    const bool loaded[] = {
        semi_numpy.load(call.args[0], call.args_convert[0]),
        coarse_desc.load(call.args[1], call.args_convert[1]),
        max_kepoint_num.load(call.args[2], call.args_convert[2]),
        use_subpixel.load(call.args[3], call.args_convert[3]),
        conf_thresh.load(call.args[4], call.args_convert[4]),
    };
    if (!all_loaded(loaded)) return PYBIND11_TRY_NEXT_OVERLOAD;
    const auto decode = reinterpret_cast<decltype(&extract)>(call.func.data[0]);
    return decode(cast_op<const FloatArray&>(semi_numpy), cast_op<const FloatArray&>(coarse_desc),
                  cast_op<int>(max_kepoint_num), cast_op<bool>(use_subpixel),
                  cast_op<float>(conf_thresh))
        .release();
}

py::handle extract_descriptor_impl(function_call& call) {
    make_caster<FloatArray> pixel_numpy;
    make_caster<FloatArray> coarse_desc_numpy;
    const bool loaded[] = {
        pixel_numpy.load(call.args[0], call.args_convert[0]),
        coarse_desc_numpy.load(call.args[1], call.args_convert[1]),
    };
    if (!all_loaded(loaded)) return PYBIND11_TRY_NEXT_OVERLOAD;
    const auto decode = reinterpret_cast<decltype(&extract_descriptor)>(call.func.data[0]);
    return decode(cast_op<const FloatArray&>(pixel_numpy),
                  cast_op<const FloatArray&>(coarse_desc_numpy))
        .release();
}

void use_loader(py::module_& module, const char* name,
                py::handle (*loader)(py::detail::function_call&)) {
    const py::object function = module.attr(name);
    const auto record = py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr()))
                            .get_pointer<py::detail::function_record>();
    record->impl = loader;
}

}  // namespace torvane

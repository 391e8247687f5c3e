#include "module/loaders.h"

#include "decode/extract.h"
#include "decode/extract_descriptor.h"
#include "module/thread_end.h"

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

// Lets go of a converted array. That may run Python code (a finalizer) or
// let other threads run (a file unmapped), so it happens inside the guard.
void release(make_caster<FloatArray>& converted) {
    cast_op<FloatArray&>(converted).release().dec_ref();
}

// Runs `call` with the converted arrays, then lets go of them, last first,
// whether it returns or throws. A thread that the interpreter ends meanwhile
// is not a throw: it unwinds past them to the guard.
template <typename Call, std::size_t N>
py::handle then_release(make_caster<FloatArray>* const (&arrays)[N], const Call& call) {
    const auto release_all = [&arrays] {
        for (std::size_t i = N; i-- > 0;) release(*arrays[i]);
    };
    py::handle result;
    try {
        result = call();
    } catch (const std::exception&) {
        release_all();
        throw;
    }
    release_all();
    return result;
}

}  // namespace

// The converted arrays are declared outside the guard and let go of inside
// it: a thread that the interpreter ends during a conversion, the decoding
// or their release waits with what is left of them instead of releasing
// them, and pybind11's dispatcher further out is not unwound either.
py::handle extract_impl(function_call& call) {
    make_caster<FloatArray> semi_numpy;
    make_caster<FloatArray> coarse_desc;
    make_caster<int> max_kepoint_num;
    make_caster<bool> use_subpixel;
    make_caster<float> conf_thresh;
    return halt_at_thread_end([&] {
        return then_release({&semi_numpy, &coarse_desc}, [&]() -> py::handle {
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
            return decode(cast_op<const FloatArray&>(semi_numpy),
                          cast_op<const FloatArray&>(coarse_desc), cast_op<int>(max_kepoint_num),
                          cast_op<bool>(use_subpixel), cast_op<float>(conf_thresh))
                .release();
        });
    });
}

py::handle extract_descriptor_impl(function_call& call) {
    make_caster<FloatArray> pixel_numpy;
    make_caster<FloatArray> coarse_desc_numpy;
    return halt_at_thread_end([&] {
        return then_release({&pixel_numpy, &coarse_desc_numpy}, [&]() -> py::handle {
            const bool loaded[] = {
                pixel_numpy.load(call.args[0], call.args_convert[0]),
                coarse_desc_numpy.load(call.args[1], call.args_convert[1]),
            };
            if (!all_loaded(loaded)) return PYBIND11_TRY_NEXT_OVERLOAD;
            const auto decode =
                reinterpret_cast<decltype(&extract_descriptor)>(call.func.data[0]);
            return decode(cast_op<const FloatArray&>(pixel_numpy),
                          cast_op<const FloatArray&>(coarse_desc_numpy))
                .release();
        });
    });
}

namespace {

py::detail::function_record& record_of(py::module_& module, const char* name) {
    const py::object function = module.attr(name);
    return *py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr()))
                .get_pointer<py::detail::function_record>();
}

// cpp_function keeps its dispatcher for the classes derived from it.
struct Dispatcher : py::cpp_function {
    using py::cpp_function::dispatcher;
};

// The dispatcher writes a name of type str as its characters, and a name of
// a subclass of str through that object's own formatting, which gives its
// characters unless the subclass says otherwise. A name whose characters do
// not encode is written by its escape instead, whatever its type.
bool unencodable(py::handle name) {
    if (!PyUnicode_Check(name.ptr()) || PyUnicode_AsUTF8AndSize(name.ptr(), nullptr)) {
        return false;
    }
    PyErr_Clear();
    return true;
}

bool any_unencodable(py::handle kwargs) {
    for (const auto item : py::reinterpret_borrow<py::dict>(kwargs)) {
        if (unencodable(item.first)) return true;
    }
    return false;
}

py::str escaped(py::handle name) {
    PyObject* utf8 = PyUnicode_AsEncodedString(name.ptr(), "utf-8", "backslashreplace");
    if (!utf8) throw py::error_already_set();
    return py::str(py::reinterpret_steal<py::bytes>(utf8));
}

// Fills `copy` in the order of the call's keywords, which the message keeps.
// Names and values are held while the copy hashes them, as a name of a
// subclass of str runs its own code there.
void copy_with_escaped_names(py::handle kwargs, py::object& copy) {
    for (const auto item : py::reinterpret_borrow<py::dict>(kwargs)) {
        const auto name = py::reinterpret_borrow<py::object>(item.first);
        const auto value = py::reinterpret_borrow<py::object>(item.second);
        copy[unencodable(name) ? escaped(name) : name] = value;
    }
}

// CPython calls this entry, so no C++ exception may leave it. pybind11
// 2.10.4's dispatcher builds the message of a call it refuses outside its own
// exception guard: it writes the keyword names as UTF-8, so a name that does
// not encode would end the process, and so would memory running out for the
// message. Such a name names no parameter (they are ASCII), nor does its
// escape (they hold no backslash): the dispatcher refuses the call as before,
// and its message carries the escape. What the dispatcher throws becomes the
// Python exception that pybind11 would raise for it; a name's own formatting
// that raises raises that error.
PyObject* dispatch_guarded(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Held outside the guard, with the dispatcher's own objects further in.
    py::object escaped_kwargs;
    try {
        return halt_at_thread_end([&] {
            if (kwargs && any_unencodable(kwargs)) {
                escaped_kwargs = py::dict();
                copy_with_escaped_names(kwargs, escaped_kwargs);
                kwargs = escaped_kwargs.ptr();
            }
            return Dispatcher::dispatcher(self, args, kwargs);
        });
    } catch (const std::exception&) {
        py::detail::translate_exception(std::current_exception());
        return nullptr;
    }
}

}  // namespace

void use_loader(py::module_& module, const char* name,
                py::handle (*loader)(py::detail::function_call&)) {
    record_of(module, name).impl = loader;
}

void guard_dispatcher(py::module_& module, const char* name) {
    record_of(module, name).def->ml_meth =
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dispatch_guarded));
}

}  // namespace torvane

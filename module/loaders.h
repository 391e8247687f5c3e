#pragma once

#include <pybind11/pybind11.h>

namespace torvane {

// The argument loaders of extract and extract_descriptor. pybind11's generated
// loader stops at the first argument that does not convert (its C++17 fold
// short-circuits); these convert every argument, so each conversion's side
// effects happen whatever the others do, then call the decoding function
// whose address the function record holds.
pybind11::handle extract_impl(pybind11::detail::function_call& call);
pybind11::handle extract_descriptor_impl(pybind11::detail::function_call& call);

// Puts `loader` in place of the generated one in the record of the module
// function `name`, leaving everything else pybind11 built for it unchanged.
void use_loader(pybind11::module_& module, const char* name,
                pybind11::handle (*loader)(pybind11::detail::function_call&));

// Puts an entry in front of pybind11's dispatcher of the module function
// `name`, from which no C++ exception reaches CPython: a call whose keyword
// names all encode as UTF-8 reaches the dispatcher as it is; otherwise a copy
// of its keywords does, each name that does not encode written with
// backslash escapes, so that refusing the call raises the TypeError. What the
// dispatcher lets out (memory running out for its message, say) leaves as the
// Python exception pybind11 makes of it, and a thread that the interpreter
// ends inside the call, if the unwind gets this far, waits here for the
// process to end.
void guard_dispatcher(pybind11::module_& module, const char* name);

}  // namespace torvane

/*
 * Sets up the torvane Python module. It first installs the output wait and flush, which run
 * without the interpreter lock, then binds extract and extract_descriptor with their keyword names
 * and defaults. For each, it swaps the generated argument loader for one that converts every
 * argument and puts the guarded entry in front of its dispatcher.
 */
#include <pybind11/pybind11.h>

#include "decode/diagnostic_line.h"
#include "decode/extract.h"
#include "decode/extract_descriptor.h"
#include "module/loaders.h"
#include "module/output_wait.h"

namespace py = pybind11;

PYBIND11_MODULE(torvane, m) {
    m.doc() = "torvane process";
    m.attr("__version__") = py::str("0.0.1");
    torvane::set_output_wait(&torvane::wait_for_output_without_lock);
    torvane::set_output_flush(&torvane::flush_output_without_lock);
    m.def("extract", &torvane::extract, "Extract fatures.", py::arg("semi_numpy"),
          py::arg("coarse_desc"), py::arg("max_kepoint_num") = 500, py::arg("use_subpixel") = 1,
          py::arg("conf_thresh") = 0.015);
    // use_loader and guard_dispatcher find the function by its module attribute name, so each must
    // come after the m.def that creates it.
    torvane::use_loader(m, "extract", &torvane::extract_impl);
    torvane::guard_dispatcher(m, "extract");
    m.def("extract_descriptor", &torvane::extract_descriptor, "Extract descriptor.",
          py::arg("pixel_numpy"), py::arg("coarse_desc_numpy"));
    torvane::use_loader(m, "extract_descriptor", &torvane::extract_descriptor_impl);
    torvane::guard_dispatcher(m, "extract_descriptor");
}

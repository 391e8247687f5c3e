#include "module/output_wait.h"

#include <pybind11/pybind11.h>
#include <poll.h>

namespace torvane {
namespace {

// How long a call waits for standard output without the interpreter lock
// before it takes the lock back to see to the signals that came meanwhile.
constexpr int kSignalCheckMilliseconds = 20;

}  // namespace

// Taking the lock back ends the thread by unwinding its stack when the
// interpreter is shutting down; this frame holds no Python object, and
// neither may those of the decoding steps between here and the loader that
// holds such a thread.
void wait_for_output_without_lock(int fd) {
    PyThreadState* const saved = PyEval_SaveThread();
    pollfd output{fd, POLLOUT, 0};
    poll(&output, 1, kSignalCheckMilliseconds);
    PyEval_RestoreThread(saved);
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace torvane

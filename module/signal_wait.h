#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

namespace torvane {

// How long a call waits without the interpreter lock before it takes the
// lock back to see to the signals that came meanwhile.
constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// Runs `wait` without the interpreter lock, then raises, with the lock
// again, what a signal handler raised meanwhile (Ctrl-C's
// KeyboardInterrupt). `wait` returns within kSignalCheckInterval, or is a
// flush that a wait for room before it keeps short, so that a signal is seen
// soon. When the interpreter is shutting down, taking the lock back ends the
// thread by unwinding its stack: the frames from here to the guard that
// holds such a thread must hold no Python object.
template <typename Wait>
void wait_without_lock(const Wait& wait) {
    PyThreadState* const saved = PyEval_SaveThread();
    wait();
    PyEval_RestoreThread(saved);
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace torvane

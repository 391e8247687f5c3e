#pragma once

#include <unistd.h>

#include <exception>

namespace torvane {

// Runs `call`, which may run Python code and so let other threads run. When
// the interpreter shuts down, it ends a daemon thread that takes its lock back
// by unwinding the thread's stack (pthread_exit), and a Python object released
// on the way, on a thread without interpreter state, crashes the process. Such
// an unwind stops here: the thread waits, holding what it has, until the
// process exits, and the objects that the frames outside hold are never
// released. `call` itself must hold no Python object of its own while Python
// code may run.
template <typename Call>
decltype(auto) halt_at_thread_end(Call&& call) {
    try {
        return call();
    } catch (const std::exception&) {
        throw;  // an ordinary failure: the caller's to report
    } catch (...) {
        // Only the interpreter's ending of the thread is no std::exception.
        // Catching its type by name draws UndefinedBehaviorSanitizer's
        // null-reference report, hence the catch-all; and the wait is a loop
        // here, not a call of a function that never returns, before which
        // AddressSanitizer would inspect a stack that is being unwound.
        for (;;) pause();
    }
}

}  // namespace torvane

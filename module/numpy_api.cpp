#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "decode/float_array.h"
#include "module/signal_wait.h"
#include "module/thread_end.h"

namespace pybind11 {
namespace detail {
namespace {

struct Lookup {
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool in_progress = false;
    std::thread::id importer;
};

// Never destroyed: a daemon thread may still be waiting on it when the
// process exits, and destroying a condition variable that has a waiter
// blocks for ever.
Lookup& lookup() {
    static Lookup* const state = new Lookup;
    return *state;
}

// Waits for another thread's lookup to end, or for the next check of
// signals. The interpreter lock is given up first, so that the importing
// thread can take it back, and taken back only once the mutex is free again,
// so that no thread ever holds the mutex while it waits for the interpreter
// lock. A signal whose handler raises (Ctrl-C) raises here: further on, the
// argument conversions would take the handler's error for a failed
// conversion and refuse the call with a TypeError instead.
void wait_for_lookup_elsewhere(Lookup& state) {
    torvane::wait_without_lock([&state] {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.finished.wait_for(lock, torvane::kSignalCheckInterval,
                                [&state] { return !state.in_progress; });
    });
}

// Ends this thread's turn at the lookup however it leaves, a forced unwind of
// a thread that the interpreter is ending included: the destructor touches
// nothing of the interpreter, since such a thread has no state any more.
class ImportTurn {
public:
    explicit ImportTurn(Lookup& state) : state_(state) {}
    ImportTurn(const ImportTurn&) = delete;
    ImportTurn& operator=(const ImportTurn&) = delete;
    ~ImportTurn() {
        {
            const std::lock_guard<std::mutex> lock(state_.mutex);
            state_.in_progress = false;
        }
        state_.finished.notify_all();
    }

private:
    Lookup& state_;
};

// Whether the lookup is still to be done, on this thread; false once
// another thread has done it.
bool take_turn(Lookup& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (state.in_progress) {
        if (state.importer == std::this_thread::get_id()) {
            throw std::runtime_error(
                "torvane was called again on the thread that is still importing NumPy for its "
                "first call; call it once that import has finished");
        }
        lock.unlock();
        wait_for_lookup_elsewhere(state);
        lock.lock();
    }
    if (state.ready.load(std::memory_order_relaxed)) return false;
    state.in_progress = true;
    state.importer = std::this_thread::get_id();
    return true;
}

// Does the lookup unless another thread has done it.
void look_up(Lookup& state) {
    if (!take_turn(state)) return;
    // The import keeps the interpreter lock on this thread and gives it up
    // itself while it runs Python code; a failed one leaves the flag unset
    // and the next call tries again.
    const ImportTurn turn(state);
    npy_api::get();
    state.ready.store(true, std::memory_order_release);
}

}  // namespace

void load_numpy_api() {
    Lookup& state = lookup();
    if (state.ready.load(std::memory_order_acquire)) return;
    // Further out, pybind11's dispatcher holds the call's objects (the copy
    // of its keyword arguments among them), which a thread that the
    // interpreter ends during the import must not release.
    torvane::halt_at_thread_end([&state] { look_up(state); });
}

}  // namespace detail
}  // namespace pybind11

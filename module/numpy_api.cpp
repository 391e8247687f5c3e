#include <atomic>
#include <mutex>

#include "decode/float_array.h"

namespace pybind11 {
namespace detail {

void load_numpy_api() {
    static std::atomic<bool> ready{false};
    static std::once_flag once;
    if (ready.load(std::memory_order_acquire)) return;
    // A thread waiting here holds no interpreter lock, so the thread doing the
    // lookup can always take it back. A failed lookup leaves the flag unset
    // and the next call tries again.
    gil_scoped_release release;
    std::call_once(once, [] {
        gil_scoped_acquire acquire;
        npy_api::get();
        ready.store(true, std::memory_order_release);
    });
}

}  // namespace detail
}  // namespace pybind11

/*
 * Each wait runs through wait_without_lock, so the interpreter lock is released and signals are
 * checked afterwards. The output wait polls for room for at most one signal-check interval.
 */
#include "module/output_wait.h"

#include <poll.h>

#include "module/signal_wait.h"

namespace torvane {

void wait_for_output_without_lock(int fd) {
    wait_without_lock([fd] {
        pollfd output{fd, POLLOUT, 0};
        poll(&output, 1, static_cast<int>(kSignalCheckInterval.count()));
    });
}

void flush_output_without_lock(void (*flush)()) { wait_without_lock(flush); }

}  // namespace torvane

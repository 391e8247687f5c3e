#include "decode/diagnostic_line.h"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace torvane {
namespace {

constexpr int kStandardOutput = 1;

// A plain program has nothing to let go of while it waits.
void block_until_writable(int fd) {
    pollfd output{fd, POLLOUT, 0};
    poll(&output, 1, -1);
}

std::atomic<OutputWait> output_wait{&block_until_writable};

// Whether a write to `fd` returns at once: the descriptor has room, or the
// write fails (closed, broken pipe, device error), which poll reports as
// POLLNVAL, POLLHUP or POLLERR. A poll that fails leaves it to the write.
bool returns_at_once(int fd) {
    pollfd output{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&output, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// A write that would block waits here instead, where the wait can let the
// rest of the process go on.
void wait_until_writable(int fd) {
    while (!returns_at_once(fd)) output_wait.load(std::memory_order_acquire)(fd);
}

// C's stdout holds back what the process wrote through it until it is
// flushed; that goes first.
void flush_pending_c_output() {
    if (__fpending(stdout) == 0) return;
    wait_until_writable(kStandardOutput);
    std::fflush(stdout);
}

// One write for the whole line where the descriptor takes it: a pipe takes a
// line this short (under PIPE_BUF) whole, so it never mixes with other
// writers' data. An interrupted write, or one refused by a descriptor that
// other code made non-blocking, is tried again once the descriptor has room.
void write_all(const char* next, std::size_t left) {
    while (left > 0) {
        wait_until_writable(kStandardOutput);
        const ssize_t written = write(kStandardOutput, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
        } else if (written == 0 || (errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

}  // namespace

OutputWait set_output_wait(OutputWait wait) {
    return output_wait.exchange(wait, std::memory_order_acq_rel);
}

// Straight to the descriptor, past C's stdout and the C++ stream: C's stdout
// drops a line whose write a signal interrupts and blocks the whole call
// while the descriptor is full, and the stream's error state and exceptions
// belong to other code's own writes.
void write_line(const std::string& text) {
    flush_pending_c_output();
    write_all(text.data(), text.size());
}

}  // namespace torvane

#include "decode/diagnostic_line.h"

#include <poll.h>
#include <stdio_ext.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace torvane {
namespace {

// A plain program has nothing to let go of while it waits.
void block_until_writable(int fd) {
    pollfd output{fd, POLLOUT, 0};
    poll(&output, 1, -1);
}

void flush_here(void (*flush)()) { flush(); }

std::atomic<OutputWait> output_wait{&block_until_writable};
std::atomic<OutputFlush> output_flush{&flush_here};

// The object whose lines a line on this thread belongs to.
thread_local DiagnosticOutput* innermost = nullptr;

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

void flush_c_stdout() { std::fflush(stdout); }

// C's stdout holds back what the process wrote through it until it is
// flushed; that goes first. The flush waits for C's lock on the stream,
// which another thread may hold while it waits for this one, and its write
// may block even when the descriptor had room a moment before, as other
// writers share a pipe, a socket or a terminal; so it runs where the rest of
// the process can go on. A descriptor that cannot be written fails the
// flush at once, and C drops what it held, as after any failed write.
void flush_pending_c_output(const OutputRoute& route) {
    if (__fpending(stdout) == 0) return;
    if (route.kind() != OutputKind::unwritable) wait_until_writable(route.fd());
    output_flush.load(std::memory_order_acquire)(&flush_c_stdout);
}

// One write for the whole line where the descriptor takes it: a pipe takes a
// line this short (under PIPE_BUF) whole or not at all, so it never mixes
// with other writers' data. A write refused for want of room, or
// interrupted, is tried again once the descriptor has room.
void write_all(const OutputRoute& route, const char* next, std::size_t left) {
    while (left > 0) {
        if (route.kind() == OutputKind::blocking) wait_until_writable(route.fd());
        const ssize_t written = route.write_once(next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            wait_until_writable(route.fd());
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

// A line outside any call has an output of its own, in a frame of its own.
// In write_line's frame, which a call's waiting line passes through, the
// guard zones that AddressSanitizer puts around a stack object would stay
// poisoned when the interpreter ends the thread by unwinding from the wait,
// and the sanitizer then faults on its own check of the stack below the
// caller's cleanup.
[[gnu::noinline]] void write_alone(const std::string& text) {
    DiagnosticOutput own;
    own.write(text);
}

}  // namespace

OutputWait set_output_wait(OutputWait wait) {
    return output_wait.exchange(wait, std::memory_order_acq_rel);
}

OutputFlush set_output_flush(OutputFlush flush) {
    return output_flush.exchange(flush, std::memory_order_acq_rel);
}

DiagnosticOutput::DiagnosticOutput() : outer_(innermost) { innermost = this; }

DiagnosticOutput::~DiagnosticOutput() { innermost = outer_; }

void DiagnosticOutput::write(const std::string& text) {
    if (!route_ || !route_->current()) {
        route_.reset();
        route_.emplace();
    }
    flush_pending_c_output(*route_);
    write_all(*route_, text.data(), text.size());
}

// Straight to the descriptor, past C's stdout and the C++ stream: C's stdout
// drops a line whose write a signal interrupts and blocks the whole call
// while the descriptor is full, and the stream's error state and exceptions
// belong to other code's own writes.
void write_line(const std::string& text) {
    if (innermost != nullptr) {
        innermost->write(text);
    } else {
        write_alone(text);
    }
}

}  // namespace torvane

#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace torvane {

// How a write reaches standard output, file descriptor 1, as it is now.
enum class OutputKind {
    // Closed, or open only for reading: a write would fail at once.
    unwritable,
    // A regular file or a device whose writes return soon, or a descriptor
    // with no other way: the writer waits until it can take data, then
    // writes to it.
    blocking,
    // A pipe, a FIFO or a terminal, reached through a description of its
    // own opened without blocking: a write takes what it can or fails with
    // EAGAIN, and the description that file descriptor 1 shares with other
    // processes keeps its flags.
    private_description,
    // A socket, sent to without blocking for each write alone.
    socket,
};

class OutputRoute {
public:
    // The route to what file descriptor 1 is on now; it opens the private
    // description where it takes one.
    OutputRoute();
    OutputRoute(const OutputRoute&) = delete;
    OutputRoute& operator=(const OutputRoute&) = delete;
    // Closes the private description: a reader of the pipe sees its end
    // once the other writers have closed theirs.
    ~OutputRoute();

    // Whether file descriptor 1 is still on the file this route was made
    // for, open or closed as it was then.
    bool current() const;

    OutputKind kind() const { return kind_; }
    // What the writes go to and the waits watch: the private description,
    // or file descriptor 1.
    int fd() const { return fd_; }

    // One write of `size` bytes that never blocks unless the kind is
    // blocking; as write(2), it gives the count written or -1 and errno.
    ssize_t write_once(const char* data, std::size_t size) const;

private:
    bool open_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    OutputKind kind_ = OutputKind::unwritable;
    int fd_ = -1;
};

}  // namespace torvane

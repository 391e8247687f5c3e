#include "decode/output_route.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvane {
namespace {

constexpr int kStandardOutput = 1;

bool open_for_writing(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Opening a pseudo-terminal's master side anew makes a new pseudo-terminal,
// so only the other terminals are opened again.
bool terminal_to_open_again(int fd, const struct stat& file) {
    unsigned int number;
    return S_ISCHR(file.st_mode) && isatty(fd) && ioctl(fd, TIOCGPTN, &number) != 0;
}

// -1 where the file cannot be opened again: no /proc, no permission, or a
// FIFO that nobody reads, to which a write would fail as well.
int open_private_description() {
    return open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

OutputRoute::OutputRoute() {
    struct stat file;
    open_ = fstat(kStandardOutput, &file) == 0;
    if (!open_) return;
    device_ = file.st_dev;
    inode_ = file.st_ino;
    if (!open_for_writing(kStandardOutput)) return;
    fd_ = kStandardOutput;
    if (S_ISSOCK(file.st_mode)) {
        kind_ = OutputKind::socket;
        return;
    }
    kind_ = OutputKind::blocking;
    if (S_ISFIFO(file.st_mode) || terminal_to_open_again(kStandardOutput, file)) {
        const int own = open_private_description();
        if (own >= 0) {
            kind_ = OutputKind::private_description;
            fd_ = own;
        }
    }
}

OutputRoute::~OutputRoute() {
    if (kind_ == OutputKind::private_description) close(fd_);
}

bool OutputRoute::current() const {
    struct stat file;
    if (fstat(kStandardOutput, &file) != 0) return !open_;
    return open_ && file.st_dev == device_ && file.st_ino == inode_;
}

ssize_t OutputRoute::write_once(const char* data, std::size_t size) const {
    if (kind_ == OutputKind::socket) return send(fd_, data, size, MSG_DONTWAIT);
    return write(fd_, data, size);
}

}  // namespace torvane

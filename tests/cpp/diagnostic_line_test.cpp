#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decode/diagnostic_line.h"
#include "fixtures.h"

namespace torvane::test {
namespace {

// Standard output as other code in the process may leave it; the stream's
// own state is put back after each test.
class DiagnosticLines : public ::testing::Test {
protected:
    void SetUp() override { saved_.copyfmt(std::cout); }
    void TearDown() override {
        std::cout.copyfmt(saved_);
        std::cout.clear();
    }

    std::ios saved_{nullptr};
};

std::string extremes_and_grid_lines() {
    const std::vector<float> pairs = {100.7f, 50.2f, 1234567.0f, -0.000123456789f};
    CoordinateExtremes extremes;
    read_positions(pairs.data(), 2, extremes);
    std::vector<float> volume(static_cast<std::size_t>(kDescriptorChannels) * 60 * 80);
    ::testing::internal::CaptureStdout();
    print_extremes(extremes);
    build_descriptor_grid(60, 80, [&] { return volume.data(); });
    return ::testing::internal::GetCapturedStdout();
}

const char* const kDefaultLines =
    "max_x = 50.2\nmin_x = -0.000123457\nmax_y = 1.23457e+06\nmin_y = 100.7\n"
    "dim_desc_1 = 60 dim_desc_2 = 80\n";

TEST_F(DiagnosticLines, KeepTheDefaultFormattingWhateverTheStreamsState) {
    std::cout << std::hex << std::showpos << std::scientific << std::uppercase << std::left
              << std::showpoint << std::setprecision(2) << std::setfill('*');
    std::cout.width(40);
    EXPECT_EQ(extremes_and_grid_lines(), kDefaultLines);
}

// As after a write to a closed descriptor: the next line is written all the same.
TEST_F(DiagnosticLines, AreWrittenAfterAFailedWrite) {
    std::cout.setstate(std::ios::badbit | std::ios::failbit);
    EXPECT_EQ(extremes_and_grid_lines(), kDefaultLines);
}

// A buffer that takes nothing, as a closed descriptor does.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Other code in the process may ask the stream to throw when a write fails;
// the lines' own failed writes are still not reported.
TEST_F(DiagnosticLines, RaiseNothingWhenAWriteFailsOnAStreamAskedToThrow) {
    RefusingBuffer refusing;
    std::streambuf* const standard = std::cout.rdbuf(&refusing);
    std::cout.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_NO_THROW(print_line("dim_desc_1 = ", 60, " dim_desc_2 = ", 80));
    std::cout.exceptions(std::ios::goodbit);
    std::cout.rdbuf(standard);
}

// File descriptor 1 on `fd` (closed for -1) for the life of the object, and
// the wait for it replaced by `wait`; both are put back afterwards.
class StandardOutputOn {
public:
    StandardOutputOn(int fd, OutputWait wait) : saved_(dup(1)), wait_(set_output_wait(wait)) {
        std::fflush(stdout);  // the test runner's own lines stay where they were going
        if (fd < 0) {
            close(1);
        } else {
            dup2(fd, 1);
        }
    }
    StandardOutputOn(const StandardOutputOn&) = delete;
    StandardOutputOn& operator=(const StandardOutputOn&) = delete;
    ~StandardOutputOn() {
        dup2(saved_, 1);
        close(saved_);
        set_output_wait(wait_);
    }

private:
    int saved_;
    OutputWait wait_;
};

class Pipe {
public:
    Pipe() {
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("no pipe");
        read_end = ends[0];
        write_end = ends[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close(read_end);
        close(write_end);
    }

    int read_end;
    int write_end;
};

// Everything the descriptor holds now, without waiting for more.
std::string read_available(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    fcntl(fd, F_SETFL, flags);
    return text;
}

// Writes 'x' to the pipe until it takes no more; gives the count.
std::size_t fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    std::size_t count = 0;
    for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) count += n;
    fcntl(fd, F_SETFL, flags);
    return count;
}

const char* const kGridLine = "dim_desc_1 = 60 dim_desc_2 = 80\n";

void print_grid_line() { print_line("dim_desc_1 = ", 60, " dim_desc_2 = ", 80); }

// What a wait drains from the pipe that standard output is on.
struct Drained {
    int read_end = -1;
    int waits = 0;
    std::string text;
};
Drained drained;

void drain(int) {
    ++drained.waits;
    drained.text += read_available(drained.read_end);
}

TEST(DiagnosticLineOnAFullPipe, WaitsUntilTheWaitDrainsItThenArrivesWhole) {
    const Pipe pipe;
    const std::size_t filled = fill(pipe.write_end);
    drained = Drained{pipe.read_end, 0, ""};
    {
        const StandardOutputOn output(pipe.write_end, &drain);
        print_grid_line();
    }
    EXPECT_GE(drained.waits, 1);
    const std::string text = drained.text + read_available(pipe.read_end);
    ASSERT_EQ(text.size(), filled + std::string(kGridLine).size());
    EXPECT_EQ(text.find_first_not_of('x'), filled);
    EXPECT_EQ(text.substr(filled), kGridLine);
}

void refuse_to_wait(int) { throw std::logic_error("waited for a descriptor that fails at once"); }

// A write to these fails at once, so a line neither waits for them nor
// silences the next line.
struct FailingOutput {
    const char* name;
    int (*open)();
};

int closed_descriptor() { return -1; }
int full_device() { return open("/dev/full", O_WRONLY); }
int pipe_without_reader() {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("no pipe");
    close(ends[0]);
    return ends[1];
}
// Open only for reading, with a writer that stays, so that poll reports nothing.
int read_end_of_a_pipe() {
    static const Pipe live;
    return dup(live.read_end);
}
int fifo_open_for_reading() {
    const std::string path = ::testing::TempDir() + "diagnostic_line_fifo";
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
    return open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

class DiagnosticLineOnFailingOutput : public ::testing::TestWithParam<FailingOutput> {
protected:
    // As in a Python process: a broken pipe is a failed write, not the end.
    void SetUp() override { sigpipe_ = signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { signal(SIGPIPE, sigpipe_); }

    sighandler_t sigpipe_ = SIG_DFL;
};

TEST_P(DiagnosticLineOnFailingOutput, IsDroppedWithoutWaitingAndTheNextLineArrives) {
    const int fd = GetParam().open();
    {
        const StandardOutputOn output(fd, &refuse_to_wait);
        EXPECT_NO_THROW(print_grid_line());
    }
    if (fd >= 0) close(fd);
    const Pipe pipe;
    {
        const StandardOutputOn output(pipe.write_end, &refuse_to_wait);
        print_grid_line();
    }
    EXPECT_EQ(read_available(pipe.read_end), kGridLine);
}

INSTANTIATE_TEST_SUITE_P(States, DiagnosticLineOnFailingOutput,
                         ::testing::Values(FailingOutput{"closed", &closed_descriptor},
                                           FailingOutput{"full_device", &full_device},
                                           FailingOutput{"broken_pipe", &pipe_without_reader},
                                           FailingOutput{"read_end", &read_end_of_a_pipe},
                                           FailingOutput{"fifo_read_only", &fifo_open_for_reading}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Python process in small: the thread that drains standard output needs the
// interpreter lock, which the writer of the lines gives up only in its waits,
// and another writer fills the room that the drainer makes with pages.
std::mutex interpreter;

void wait_without_interpreter(int fd) {
    interpreter.unlock();
    pollfd output{fd, POLLOUT, 0};
    poll(&output, 1, 20);
    interpreter.lock();
}

struct SharedOutput {
    const char* name;
    void (*ends)(int (&)[2]);
};

void pipe_ends(int (&ends)[2]) {
    if (pipe(ends) != 0) throw std::runtime_error("no pipe");
}
void socket_ends(int (&ends)[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("no socket");
}

class DiagnosticLineOnSharedOutput : public ::testing::TestWithParam<SharedOutput> {};

TEST_P(DiagnosticLineOnSharedOutput, NeverBlocksInItsWriteSoEveryLineArrivesWhole) {
    constexpr int kLines = 5000;
    int ends[2];
    GetParam().ends(ends);
    std::atomic<bool> lines_done{false};
    std::atomic<bool> pages_done{false};
    std::string text;
    std::thread drainer([&] {
        for (bool last = false; !last;) {
            last = pages_done.load();  // one more round after the last page
            const std::lock_guard<std::mutex> held(interpreter);
            for (char c : read_available(ends[0])) {
                if (c != '~') text += c;
            }
        }
    });
    std::thread other_writer([&] {
        const std::string page(4096, '~');
        while (!lines_done.load() && write(ends[1], page.data(), page.size()) > 0) {
        }
        pages_done = true;
    });
    {
        const StandardOutputOn output(ends[1], &wait_without_interpreter);
        const std::lock_guard<std::mutex> held(interpreter);
        for (int i = 0; i < kLines; ++i) print_grid_line();
    }
    lines_done = true;
    other_writer.join();
    drainer.join();
    close(ends[0]);
    close(ends[1]);
    std::string expected;
    for (int i = 0; i < kLines; ++i) expected += kGridLine;
    EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiagnosticLineOnSharedOutput,
                         ::testing::Values(SharedOutput{"pipe", &pipe_ends},
                                           SharedOutput{"socket", &socket_ends}),
                         [](const auto& info) { return std::string(info.param.name); });

std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

// What file descriptor 1 is on, and how many descriptors one call's lines
// open there: one, and only where a write could block, for all the lines.
struct OutputFile {
    const char* name;
    int (*open)();
    int opened;
};

int pipe_write_end() {
    static const Pipe drained_by_nobody;
    return dup(drained_by_nobody.write_end);
}
int regular_file() {
    const std::string path = ::testing::TempDir() + "diagnostic_line_file";
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
int null_device() { return open("/dev/null", O_WRONLY); }
int socket_end() {
    static int ends[2];
    socket_ends(ends);
    return ends[1];
}
// Opening the master side anew would make a new pseudo-terminal, whose lines
// nobody would see.
int pseudo_terminal(bool master) {
    const int primary = posix_openpt(O_RDWR | O_NOCTTY);
    if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    if (master) return primary;
    return open(ptsname(primary), O_RDWR | O_NOCTTY);
}
int terminal() { return pseudo_terminal(false); }
int terminal_master() { return pseudo_terminal(true); }

class DiagnosticOutputOfACall : public ::testing::TestWithParam<OutputFile> {};

TEST_P(DiagnosticOutputOfACall, OpensAtMostOneDescriptionAndClosesIt) {
    const int fd = GetParam().open();
    ASSERT_GE(fd, 0);
    std::ptrdiff_t before;
    std::ptrdiff_t after_one;
    std::ptrdiff_t after_three;
    std::ptrdiff_t after_the_call;
    {
        const StandardOutputOn output(fd, &refuse_to_wait);
        before = open_descriptors();
        {
            DiagnosticOutput lines;
            print_grid_line();
            after_one = open_descriptors();
            print_grid_line();
            print_grid_line();
            after_three = open_descriptors();
        }
        after_the_call = open_descriptors();
    }
    close(fd);
    EXPECT_EQ(after_one - before, GetParam().opened);
    EXPECT_EQ(after_three - before, GetParam().opened);
    EXPECT_EQ(after_the_call, before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DiagnosticOutputOfACall,
    ::testing::Values(OutputFile{"pipe", &pipe_write_end, 1}, OutputFile{"terminal", &terminal, 1},
                      OutputFile{"regular_file", &regular_file, 0},
                      OutputFile{"null_device", &null_device, 0},
                      OutputFile{"socket", &socket_end, 0},
                      OutputFile{"terminal_master", &terminal_master, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane::test

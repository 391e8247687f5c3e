#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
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
                                           FailingOutput{"broken_pipe", &pipe_without_reader}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane::test

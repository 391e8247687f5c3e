#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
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

}  // namespace
}  // namespace torvane::test

/*
 * Checks that channel_first_detector and copy_detector_block produce a dense [channel][cell
 * row][cell column] block in which every value has exactly the bits found at its place in a
 * strided source. Each parameter case builds a StridedCells source from a DetectorLayout and hands
 * the function its view: volume() for the first function, strided() for the second.
 * expect_the_block_of then compares bit patterns, so a wrong place or any changed bit fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures.h"

namespace torvane::test {
namespace {

struct DetectorLayout {
    const char* name;
    int channels;
    int rows;
    int cols;
    std::ptrdiff_t row_stride;  // bytes
    std::ptrdiff_t col_stride;  // bytes
    // Offsets the first value this many bytes into the buffer, so the nonzero cases give a source
    // that starts off float alignment.
    std::size_t misalign;       // bytes past an aligned start
    // Only CopyDetectorBlock passes this to StridedCells; ChannelFirstDetector always uses
    // adjacent channels.
    std::ptrdiff_t channel_stride = sizeof(float);
};

std::string layout_name(const ::testing::TestParamInfo<DetectorLayout>& info) {
    return info.param.name;
}

void expect_the_block_of(const float* block, StridedCells& source) {
    for (int k = 0; k < kDetectorChannels; ++k) {
        for (int h = 0; h < kCellRows; ++h) {
            for (int w = 0; w < kCellCols; ++w) {
                // Dense index of the block; for example, k = 1, h = 0, w = 0 lands at kCellRows *
                // kCellCols.
                const std::size_t at = (static_cast<std::size_t>(k) * kCellRows + h) * kCellCols + w;
                // Expected bits are read back from the source, so layouts whose strides overlap
                // memory compare against whatever value was written there last.
                ASSERT_EQ(bits(block[at]), source.bits_at(h, w, k))
                    << k << ", " << h << ", " << w;
            }
        }
    }
}

// One float's size in bytes, so each stride below reads as a count of values.
constexpr std::ptrdiff_t kValue = sizeof(float);

class ChannelFirstDetector : public ::testing::TestWithParam<DetectorLayout> {};

// Channel 64, past the last whole tile of four, included.
TEST_P(ChannelFirstDetector, PutsEachValueOfTheBlockInItsPlane) {
    const DetectorLayout& p = GetParam();
    StridedCells source(p.rows, p.cols, p.channels, p.row_stride, p.col_stride, p.misalign);
    expect_the_block_of(channel_first_detector(source.volume()).get(), source);
}

// Negative strides put the first value at the top of the buffer, and a zero row stride makes every
// row share one row's memory.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelFirstDetector,
    ::testing::Values(
        DetectorLayout{"ChannelLast", 65, 60, 80, 80 * 65 * kValue, 65 * kValue, 0},
        DetectorLayout{"FortranOrder", 65, 60, 80, 65 * kValue, 60 * 65 * kValue, 0},
        DetectorLayout{"LargerAndMisaligned", 67, 61, 83, 83 * 67 * kValue, 67 * kValue, 1},
        DetectorLayout{"Backwards", 65, 60, 80, -80 * 65 * kValue, -65 * kValue, 2},
        DetectorLayout{"OneRowRepeated", 65, 60, 80, 0, 65 * kValue, 3}),
    layout_name);

class CopyDetectorBlock : public ::testing::TestWithParam<DetectorLayout> {};

TEST_P(CopyDetectorBlock, PutsEachValueOfTheBlockInItsPlane) {
    const DetectorLayout& p = GetParam();
    StridedCells source(p.rows, p.cols, p.channels, p.row_stride, p.col_stride, p.misalign,
                        p.channel_stride);
    expect_the_block_of(copy_detector_block(source.strided()).get(), source);
}

// A channel stride of 2 values with a column stride of 130 values reads every other channel of a
// 130-channel channel-last cell.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CopyDetectorBlock,
    ::testing::Values(
        DetectorLayout{"ColumnsReversed", 65, 60, 80, 80 * kValue, -kValue, 0, 4800 * kValue},
        DetectorLayout{"RowsAndColumnsSwapped", 65, 60, 80, kValue, 60 * kValue, 0,
                       4800 * kValue},
        DetectorLayout{"LargerAndMisaligned", 66, 61, 83, 83 * kValue, kValue, 1,
                       61 * 83 * kValue},
        DetectorLayout{"EverySecondChannelOfChannelLast", 65, 60, 80, 80 * 130 * kValue,
                       130 * kValue, 0, 2 * kValue},
        DetectorLayout{"OneCellRowRepeated", 65, 60, 80, 0, kValue, 2, 80 * kValue}),
    layout_name);

}  // namespace
}  // namespace torvane::test

#include "decode/detector_block.h"

#include <immintrin.h>

#include <cstring>

#include "decode/geometry.h"
#include "decode/strided_block.h"

namespace torvane {
namespace {

constexpr int kTile = 4;  // cells and channels moved per 4 x 4 register transpose
static_assert(kCellCols % kTile == 0, "a tile of cells never crosses a row");
static_assert(kPixelChannels % kTile == 0, "only the last channel is left over");

float* plane(float* block, int channel) {
    return block + static_cast<std::size_t>(channel) * kCellCount;
}

// Moves channels [k, k + 4) of four cells into four channel planes at
// `cell`, the inverse of the descriptor grid's tile; the cells need not be
// aligned.
void transpose_tile(const char* const cells[kTile], int k, float* block, int cell) {
    const std::size_t at = k * sizeof(float);
    __m128 c0 = _mm_loadu_ps(reinterpret_cast<const float*>(cells[0] + at));
    __m128 c1 = _mm_loadu_ps(reinterpret_cast<const float*>(cells[1] + at));
    __m128 c2 = _mm_loadu_ps(reinterpret_cast<const float*>(cells[2] + at));
    __m128 c3 = _mm_loadu_ps(reinterpret_cast<const float*>(cells[3] + at));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(plane(block, k + 0) + cell, c0);
    _mm_storeu_ps(plane(block, k + 1) + cell, c1);
    _mm_storeu_ps(plane(block, k + 2) + cell, c2);
    _mm_storeu_ps(plane(block, k + 3) + cell, c3);
}

}  // namespace

std::unique_ptr<float[]> channel_first_detector(const CellFirstVolume& source) {
    std::unique_ptr<float[]> block(
        new float[static_cast<std::size_t>(kDetectorChannels) * kCellCount]);
    const char* first = static_cast<const char*>(source.first);
    // Four cells at a time take every channel, so each cell's channels are
    // read once, in order, and each plane is written a tile at a time.
    for (int h = 0; h < kCellRows; ++h) {
        const char* row = first + h * source.row_stride;
        for (int w = 0; w < kCellCols; w += kTile) {
            const char* const cells[kTile] = {
                row + w * source.col_stride, row + (w + 1) * source.col_stride,
                row + (w + 2) * source.col_stride, row + (w + 3) * source.col_stride};
            const int cell = h * kCellCols + w;
            for (int k = 0; k < kPixelChannels; k += kTile) {
                transpose_tile(cells, k, block.get(), cell);
            }
            for (int i = 0; i < kTile; ++i) {
                std::memcpy(plane(block.get(), kPixelChannels) + cell + i,
                            cells[i] + kPixelChannels * sizeof(float), sizeof(float));
            }
        }
    }
    return block;
}

std::unique_ptr<float[]> copy_detector_block(const StridedVolume& source) {
    std::unique_ptr<float[]> block(
        new float[static_cast<std::size_t>(kDetectorChannels) * kCellCount]);
    copy_strided_block(static_cast<const char*>(source.first),
                       {BlockAxis{kDetectorChannels, source.channel_stride, kCellCount},
                        BlockAxis{kCellRows, source.row_stride, kCellCols},
                        BlockAxis{kCellCols, source.col_stride, 1}},
                       block.get());
    return block;
}

}  // namespace torvane

#include "decode/descriptor_grid.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "decode/diagnostic_line.h"

namespace torvane {
namespace {

constexpr int kTile = 4;        // cells and channels moved per 4 x 4 register transpose
constexpr int kTileCells = 32;  // cells whose channel rows stay in cache across all channels

// Moves channels [k, k + 4) of cells [0, 4) from the channel-first `source`
// (channel k of cell c at source[k * plane + c]) into four Descriptors.
void transpose_tile(const float* source, std::size_t plane, Descriptor* cells, int k) {
    __m128 c0 = _mm_loadu_ps(source + (k + 0) * plane);
    __m128 c1 = _mm_loadu_ps(source + (k + 1) * plane);
    __m128 c2 = _mm_loadu_ps(source + (k + 2) * plane);
    __m128 c3 = _mm_loadu_ps(source + (k + 3) * plane);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(cells[0].data() + k, c0);
    _mm_storeu_ps(cells[1].data() + k, c1);
    _mm_storeu_ps(cells[2].data() + k, c2);
    _mm_storeu_ps(cells[3].data() + k, c3);
}

// A pure copy of `count` cells from the channel-first `data` (channel k of
// cell c at data[k * count + c]). Cells are counted across rows, as both
// layouts store them row after row; blocks of four cells by four channels go
// through registers, and a tile of cells takes every channel before the next.
void fill_from_channel_first(const float* data, std::size_t count, Descriptor* cells) {
    const std::size_t whole = count - count % kTile;
    for (std::size_t tile = 0; tile < whole; tile += kTileCells) {
        const std::size_t tile_end = std::min(tile + kTileCells, whole);
        for (int k = 0; k < kDescriptorChannels; k += kTile) {
            for (std::size_t c = tile; c < tile_end; c += kTile) {
                transpose_tile(data + c, count, cells + c, k);
            }
        }
    }
    for (std::size_t c = whole; c < count; ++c) {
        for (int k = 0; k < kDescriptorChannels; ++k) cells[c][k] = data[c + k * count];
    }
}

// Fills every cell of the grid from any source.
struct Fill {
    DescriptorGrid& grid;

    void operator()(const float* data) const {
        fill_from_channel_first(data, static_cast<std::size_t>(grid.rows()) * grid.cols(),
                                grid.data());
    }

    void operator()(const ChannelFirstRuns& runs) const {
        for (int first = 0; first < grid.rows(); first += runs.rows_per_run) {
            const int rows = std::min(runs.rows_per_run, grid.rows() - first);
            const std::size_t cells = static_cast<std::size_t>(rows) * grid.cols();
            fill_from_channel_first(runs.run(first, rows), cells, grid[first].begin());
        }
    }

    // The source's cells are already what the grid holds: one byte copy each.
    void operator()(const CellFirstVolume& source) const {
        const char* first = static_cast<const char*>(source.first);
        for (int i = 0; i < grid.rows(); ++i) {
            const char* row = first + i * source.row_stride;
            for (int j = 0; j < grid.cols(); ++j) {
                std::memcpy(grid[i][j].data(), row + j * source.col_stride, sizeof(Descriptor));
            }
        }
    }
};

}  // namespace

DescriptorGrid::DescriptorGrid(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(new Descriptor[static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)]) {}

DescriptorGrid build_descriptor_grid(int rows, int cols, const DescriptorData& request_data) {
    DescriptorGrid grid(rows, cols);
    print_line("dim_desc_1 = ", rows, " dim_desc_2 = ", cols);
    std::visit(Fill{grid}, request_data());
    return grid;
}

}  // namespace torvane

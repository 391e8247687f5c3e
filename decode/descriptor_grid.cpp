#include "decode/descriptor_grid.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/diagnostic_line.h"
#include "decode/strided_block.h"

namespace torvane {
namespace {

constexpr int kTile = 4;        // cells and channels moved per 4 x 4 register transpose
constexpr int kTileCells = 32;  // cells whose channel rows stay in cache across all channels
// Cells of a volume in any other layout copied at a time: a tile's copy
// stays in cache until the grid takes it, and never needs the whole
// volume's storage.
constexpr int kCopiedTileCells = 256;

// Lines of cells bound for the grid. In memory, the cells of a line follow
// each other, channel first, at any alignment: channel k of cell c of line l
// starts at first + l * line_stride + k * channel_stride + c * 4 bytes. In
// the grid, a line lies along a row or a column: that cell goes to origin +
// l * line_step + c * cell_step.
struct GridLines {
    const char* first;
    std::ptrdiff_t channel_stride;
    std::ptrdiff_t line_stride;
    int lines;
    std::size_t cells;
    Descriptor* origin;
    std::ptrdiff_t line_step;
    std::ptrdiff_t cell_step;

    const float* at(int line, std::size_t cell, int channel) const {
        return reinterpret_cast<const float*>(first + line * line_stride + channel * channel_stride +
                                              static_cast<std::ptrdiff_t>(cell * sizeof(float)));
    }
    Descriptor* cell(int line, std::size_t c) const {
        return origin + line * line_step + static_cast<std::ptrdiff_t>(c) * cell_step;
    }
};

// Moves channels [k, k + 4) of cells [c, c + 4) of a line into `cells`.
void transpose_tile(const GridLines& from, int line, std::size_t c, Descriptor* const cells[kTile],
                    int k) {
    __m128 c0 = _mm_loadu_ps(from.at(line, c, k + 0));
    __m128 c1 = _mm_loadu_ps(from.at(line, c, k + 1));
    __m128 c2 = _mm_loadu_ps(from.at(line, c, k + 2));
    __m128 c3 = _mm_loadu_ps(from.at(line, c, k + 3));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(cells[0]->data() + k, c0);
    _mm_storeu_ps(cells[1]->data() + k, c1);
    _mm_storeu_ps(cells[2]->data() + k, c2);
    _mm_storeu_ps(cells[3]->data() + k, c3);
}

// A pure copy of every cell of the lines into the grid. Blocks of four cells
// by four channels go through registers, and a tile of cells takes every
// channel before the next, so that each cache line of the lines is used
// whole while it is in cache. Where lines run down the grid's columns, a
// tile takes four cells of eight lines side by side instead of 32 cells of
// one line, so that the cells it writes lie together in the grid rather
// than a grid row apart, which would crowd one set of cache lines.
void fill_from_lines(const GridLines& from) {
    const int band = std::abs(from.cell_step) == 1 ? 1 : kTileCells / kTile;
    const std::size_t span = kTileCells / band;
    const std::size_t whole = from.cells - from.cells % kTile;
    Descriptor* cells[kTileCells];
    for (int first_line = 0; first_line < from.lines; first_line += band) {
        const int lines = std::min(band, from.lines - first_line);
        for (std::size_t tile = 0; tile < whole; tile += span) {
            const std::size_t width = std::min(tile + span, whole) - tile;
            for (int l = 0; l < lines; ++l) {
                for (std::size_t c = 0; c < width; ++c) {
                    cells[l * width + c] = from.cell(first_line + l, tile + c);
                }
            }
            for (int k = 0; k < kDescriptorChannels; k += kTile) {
                for (int l = 0; l < lines; ++l) {
                    for (std::size_t c = 0; c < width; c += kTile) {
                        transpose_tile(from, first_line + l, tile + c, cells + l * width + c, k);
                    }
                }
            }
        }
        for (int line = first_line; line < first_line + lines; ++line) {
            for (std::size_t c = whole; c < from.cells; ++c) {
                Descriptor& cell = *from.cell(line, c);
                for (int k = 0; k < kDescriptorChannels; ++k) {
                    std::memcpy(&cell[k], from.at(line, c, k), sizeof(float));
                }
            }
        }
    }
}

// One cell axis of a volume: its length, its stride in the volume and the
// step between its cells in the grid.
struct CellAxis {
    int count;
    std::ptrdiff_t stride;
    std::ptrdiff_t grid_step;
};

// A volume whose cells follow each other in memory along `inner`, forwards
// or backwards, is read where it lies, a line along `inner` at a time.
void fill_in_place(const StridedVolume& source, const CellAxis& inner, const CellAxis& outer,
                   const DescriptorGrid& grid) {
    const bool backwards = inner.stride < 0;
    const std::ptrdiff_t last = inner.count - 1;
    fill_from_lines({static_cast<const char*>(source.first) + (backwards ? last * inner.stride : 0),
                     source.channel_stride, outer.stride, outer.count,
                     static_cast<std::size_t>(inner.count),
                     grid.data() + (backwards ? last * inner.grid_step : 0), outer.grid_step,
                     backwards ? -inner.grid_step : inner.grid_step});
}

// Any other volume is copied a tile of cells at a time, in the order of its
// strides, then moved into the grid. A tile runs first along the cell axis
// that steps least in memory, over the whole axis where it fits, so that
// each channel of a tile is read from as few cache lines as it fills.
void fill_from_tiles(const StridedVolume& source, const CellAxis& inner, const CellAxis& outer,
                     const DescriptorGrid& grid) {
    const int inner_count = std::min(inner.count, kCopiedTileCells);
    const int outer_count = std::min(outer.count, std::max(1, kCopiedTileCells / inner_count));
    const std::unique_ptr<float[]> tile(
        new float[static_cast<std::size_t>(kDescriptorChannels) * inner_count * outer_count]);
    const char* const first = static_cast<const char*>(source.first);
    for (int o = 0; o < outer.count; o += outer_count) {
        const int outer_cells = std::min(outer_count, outer.count - o);
        for (int i = 0; i < inner.count; i += inner_count) {
            const int inner_cells = std::min(inner_count, inner.count - i);
            const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(outer_cells) * inner_cells;
            copy_strided_block(first + o * outer.stride + i * inner.stride,
                               {BlockAxis{kDescriptorChannels, source.channel_stride, plane},
                                BlockAxis{outer_cells, outer.stride, inner_cells},
                                BlockAxis{inner_cells, inner.stride, 1}},
                               tile.get());
            constexpr std::ptrdiff_t kValue = sizeof(float);
            fill_from_lines({reinterpret_cast<const char*>(tile.get()), plane * kValue,
                             inner_cells * kValue, outer_cells,
                             static_cast<std::size_t>(inner_cells),
                             grid.data() + o * outer.grid_step + i * inner.grid_step,
                             outer.grid_step, inner.grid_step});
        }
    }
}

void fill_from_strided(const StridedVolume& source, const DescriptorGrid& grid) {
    if (grid.rows() == 0 || grid.cols() == 0) return;
    const CellAxis rows{grid.rows(), source.row_stride, grid.cols()};
    const CellAxis cols{grid.cols(), source.col_stride, 1};
    const bool rows_first = std::abs(rows.stride) < std::abs(cols.stride);
    const CellAxis& inner = rows_first ? rows : cols;
    const CellAxis& outer = rows_first ? cols : rows;
    if (std::abs(inner.stride) == static_cast<std::ptrdiff_t>(sizeof(float))) {
        fill_in_place(source, inner, outer, grid);
    } else {
        fill_from_tiles(source, inner, outer, grid);
    }
}

// Fills every cell of the grid from any source.
struct Fill {
    DescriptorGrid& grid;

    void operator()(const float* data) const {
        const std::size_t count = static_cast<std::size_t>(grid.rows()) * grid.cols();
        fill_from_lines({reinterpret_cast<const char*>(data),
                         static_cast<std::ptrdiff_t>(count * sizeof(float)), 0, 1, count,
                         grid.data(), 0, 1});
    }

    void operator()(const StridedVolume& source) const { fill_from_strided(source, grid); }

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

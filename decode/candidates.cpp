#include "decode/candidates.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace torvane {
namespace {

constexpr int kLanes = 4;

// Spreads the four bits of a compare mask into the lowest bit of four bytes.
constexpr std::array<std::uint32_t, 16> kSpread = [] {
    std::array<std::uint32_t, 16> spread{};
    for (std::uint32_t m = 0; m < 16; ++m) {
        for (int lane = 0; lane < kLanes; ++lane) spread[m] |= ((m >> lane) & 1u) << (8 * lane);
    }
    return spread;
}();

// passes[dy * kCellCount + cell] has bit dx set where the pixel at offset
// (dy, dx) of the cell reaches the threshold. One vector compare serves four
// cells, and the raster scan then reads a byte per cell instead of eight
// heat values.
std::vector<std::uint8_t> threshold_bits(const ProbabilityVolume& volume, float conf_thresh) {
    static_assert(kCellCount % kLanes == 0, "cells are compared four at a time");
    std::vector<std::uint8_t> passes(static_cast<std::size_t>(kCellSize) * kCellCount, 0);
    // An ordered compare: false when either side is NaN, so a NaN heat value is
    // never a candidate and a NaN threshold yields none.
    const __m128 threshold = _mm_set1_ps(conf_thresh);
    for (int dy = 0; dy < kCellSize; ++dy) {
        std::uint8_t* bits = passes.data() + static_cast<std::size_t>(dy) * kCellCount;
        for (int dx = 0; dx < kCellSize; ++dx) {
            const float* plane = volume.plane(dy * kCellSize + dx);
            for (int cell = 0; cell < kCellCount; cell += kLanes) {
                const int mask = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(plane + cell), threshold));
                std::uint32_t four;
                std::memcpy(&four, bits + cell, sizeof four);
                four |= kSpread[mask] << dx;
                std::memcpy(bits + cell, &four, sizeof four);
            }
        }
    }
    return passes;
}

constexpr unsigned kWholeCell = 0xFF;

// The pixels of a cell that lie in the scan region: the first and last cell
// columns hold four border columns each.
unsigned border_mask(int cell_col) {
    static_assert(kScanFirstCol == kCellSize / 2 && kImageCols - 1 - kScanLastCol == kCellSize / 2,
                  "the border is half a cell wide");
    if (cell_col == 0) return 0xF0;
    if (cell_col == kCellCols - 1) return 0x0F;
    return kWholeCell;
}

}  // namespace

std::vector<ScoredPoint> collect_candidates(const HeatMap& heat, float conf_thresh) {
    const ProbabilityVolume& volume = heat.volume();
    const std::vector<std::uint8_t> passes = threshold_bits(volume, conf_thresh);
    // Every candidate has its bit set, so the count of set bits bounds the
    // list's length: it is sized once and cut to the count found.
    std::size_t bound = 0;
    for (std::uint8_t bits : passes) bound += static_cast<std::size_t>(__builtin_popcount(bits));
    std::vector<ScoredPoint> candidates(bound);
    ScoredPoint* next = candidates.data();
    for (int r = kScanFirstRow; r <= kScanLastRow; ++r) {
        const int dy = r % kCellSize;
        const int cell_row = r / kCellSize;
        const std::uint8_t* bits =
            passes.data() + static_cast<std::size_t>(dy) * kCellCount + cell_row * kCellCols;
        const float row = static_cast<float>(r);
        const float* cells = volume.plane(dy * kCellSize) + cell_row * kCellCols;
        for (int w = 0; w < kCellCols; ++w) {
            unsigned b = bits[w] & border_mask(w);
            if (b == 0) continue;
            const float* pixels = cells + w;  // pixel dx of this cell lies kCellCount further per dx
            const int first_col = w * kCellSize;
            if (b == kWholeCell) {
                for (int dx = 0; dx < kCellSize; ++dx) {
                    *next++ = {row, static_cast<float>(first_col + dx), pixels[dx * kCellCount]};
                }
                continue;
            }
            for (; b != 0; b &= b - 1) {
                const int dx = __builtin_ctz(b);
                *next++ = {row, static_cast<float>(first_col + dx), pixels[dx * kCellCount]};
            }
        }
    }
    candidates.resize(static_cast<std::size_t>(next - candidates.data()));
    return candidates;
}

void sort_by_score(std::vector<ScoredPoint>& points) {
    std::sort(points.begin(), points.end(),
              [](const ScoredPoint& a, const ScoredPoint& b) { return a.score > b.score; });
}

}  // namespace torvane

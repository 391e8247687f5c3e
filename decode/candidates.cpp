#include "decode/candidates.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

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

// A pixel may reach the threshold only if its exponential reaches its cell's
// denominator times the threshold lowered by these margins: by far more than
// the rounding of the division, the conversion to single precision and the
// product can move it. Below that, the probability is surely below the
// threshold, and it is never divided out. The relative margin covers every
// normal quotient; a quotient that lands among the subnormal floats is
// rounded to a multiple of the smallest one, up to half of it away, which no
// relative margin covers, so the threshold is also lowered by that whole step.
constexpr double kFilterMargin = 1.0 - 1.0 / (1 << 20);
constexpr double kSubnormalStep = std::numeric_limits<float>::denorm_min();

// passes[dy * kCellCount + cell] has bit dx set where the pixel at offset
// (dy, dx) of the cell may reach the threshold; the raster scan then checks
// those pixels exactly. One vector compare serves four cells.
std::vector<std::uint8_t> threshold_bits(const ProbabilityVolume& volume, float conf_thresh) {
    static_assert(kCellCount % kLanes == 0, "cells are compared four at a time");
    std::vector<std::uint8_t> passes(static_cast<std::size_t>(kCellSize) * kCellCount, 0);
    if (std::isnan(conf_thresh)) return passes;  // nothing compares true with NaN
    if (!(conf_thresh > 0.0f)) {
        // Every probability is at least 0 unless it is NaN: all may pass.
        std::fill(passes.begin(), passes.end(), 0xFF);
        return passes;
    }
    // Each cell's bound, rounded down to single precision so that the
    // exponentials compare four at a time: rounding down only lets more through.
    const double lower = static_cast<double>(conf_thresh) * kFilterMargin - kSubnormalStep;
    std::vector<float> bounds(kCellCount);
    for (int cell = 0; cell < kCellCount; ++cell) {
        const double bound = volume.denominators[cell] * lower;
        float rounded = static_cast<float>(bound);
        if (static_cast<double>(rounded) > bound) {
            rounded = std::nextafter(rounded, -std::numeric_limits<float>::infinity());
        }
        bounds[cell] = rounded;
    }
    for (int dy = 0; dy < kCellSize; ++dy) {
        std::uint8_t* bits = passes.data() + static_cast<std::size_t>(dy) * kCellCount;
        for (int dx = 0; dx < kCellSize; ++dx) {
            const float* plane = volume.plane(dy * kCellSize + dx);
            for (int cell = 0; cell < kCellCount; cell += kLanes) {
                // An ordered compare: a NaN exponential or bound never passes.
                const int mask = _mm_movemask_ps(
                    _mm_cmpge_ps(_mm_loadu_ps(plane + cell), _mm_loadu_ps(&bounds[cell])));
                std::uint32_t four;
                std::memcpy(&four, bits + cell, sizeof four);
                four |= kSpread[mask] << dx;
                std::memcpy(bits + cell, &four, sizeof four);
            }
        }
    }
    return passes;
}

// The pixels of a cell that lie in the scan region: the first and last cell
// columns hold four border columns each.
unsigned border_mask(int cell_col) {
    static_assert(kScanFirstCol == kCellSize / 2 && kImageCols - 1 - kScanLastCol == kCellSize / 2,
                  "the border is half a cell wide");
    if (cell_col == 0) return 0xF0;
    if (cell_col == kCellCols - 1) return 0x0F;
    return 0xFF;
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
        for (int w = 0; w < kCellCols; ++w) {
            const int cell = cell_row * kCellCols + w;
            const int first_col = w * kCellSize;
            for (unsigned b = bits[w] & border_mask(w); b != 0; b &= b - 1) {
                const int dx = __builtin_ctz(b);
                const float v = volume.probability(dy * kCellSize + dx, cell);
                // false for NaN on either side: NaN heat is never a candidate
                if (v >= conf_thresh) *next++ = {row, static_cast<float>(first_col + dx), v};
            }
        }
    }
    candidates.resize(static_cast<std::size_t>(next - candidates.data()));
    return candidates;
}

}  // namespace torvane

#include "decode/probability.h"

#include <cmath>
#include <vector>

namespace torvane {

namespace {

// A row of one value, as in blank or padded input, needs one call: the same
// argument always gives the same bits. The test mostly ends at the second value.
void exponentiate_row(const float* in, float* out) {
    int w = 1;
    while (w < kCellCols && in[w] == in[0]) ++w;  // stops at once on NaN
    if (w == kCellCols) {
        const float value = expf(in[0]);
        for (w = 0; w < kCellCols; ++w) out[w] = value;
    } else {
        for (w = 0; w < kCellCols; ++w) out[w] = expf(in[w]);
    }
}

}  // namespace

ProbabilityVolume cell_softmax(const float* detector, std::uint32_t channels,
                               std::uint32_t cell_rows, std::uint32_t cell_cols) {
    (void)channels;  // every channel past the fixed block is never read
    ProbabilityVolume volume;

    // The raw scores are exponentiated as they are: no maximum is subtracted.
    // Channels go outermost, so each cell's sum adds them in the order 0 to 64.
    std::vector<float> sums(kCellCount, 0.0f);
    for (int k = 0; k < kDetectorChannels; ++k) {
        float* plane = volume.plane(k);
        for (int h = 0; h < kCellRows; ++h) {
            const float* in = detector + (static_cast<std::size_t>(k) * cell_rows + h) * cell_cols;
            float* out = plane + h * kCellCols;
            exponentiate_row(in, out);
        }
        for (int cell = 0; cell < kCellCount; ++cell) sums[cell] = sums[cell] + plane[cell];
    }

    for (int cell = 0; cell < kCellCount; ++cell) {
        volume.denominators[cell] = static_cast<double>(sums[cell]) + kSoftmaxEpsilon;
    }
    return volume;
}

}  // namespace torvane

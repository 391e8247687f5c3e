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

ProbabilityVolume cell_softmax(const float* detector, std::ptrdiff_t channel_step,
                               std::ptrdiff_t row_step) {
    ProbabilityVolume volume;

    // The raw scores are exponentiated as they are: no maximum is subtracted.
    // Channels go outermost, so each cell's sum adds them in the order 0 to 64.
    std::vector<float> sums(kCellCount, 0.0f);
    for (int k = 0; k < kDetectorChannels; ++k) {
        float* plane = volume.plane(k);
        // Rows go in the order they lie in memory, which the prefetcher
        // follows; no row's exponentials depend on another's.
        for (int i = 0; i < kCellRows; ++i) {
            const int h = row_step < 0 ? kCellRows - 1 - i : i;
            const float* in = detector + k * channel_step + h * row_step;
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

// The floor under `extract`: the two passes that no decoder can skip, timed
// on the caller's own volumes. One exponential per detector value, and one
// cell-first copy of the descriptor volume, each into a freshly allocated
// buffer as a call would make it.
//
//   bench_floor DETECTOR.f32 DESCRIPTOR.f32 [RUNS]
//
// Both files hold raw native float32 values: the detector volume (any number
// of values) and a descriptor volume of 256 x 60 x 80 values, channel first.
// Prints the medians in milliseconds as one JSON object.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChannels = 256;
constexpr std::size_t kCells = 60 * 80;
// 32 cells are two cache lines of every channel plane: a tile of 256 x 32
// values (32 KB) stays in L1 while it is turned around, and its output is
// one contiguous run of 32 descriptors.
constexpr std::size_t kTileCells = 32;
static_assert(kCells % kTileCells == 0 && kTileCells % 4 == 0 && kChannels % 4 == 0);

using Clock = std::chrono::steady_clock;

std::vector<float> read_floats(const char* path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error(std::string("cannot open ") + path);
    const std::streamsize bytes = file.tellg();
    if (bytes % static_cast<std::streamsize>(sizeof(float)) != 0) {
        throw std::runtime_error(std::string(path) + " does not hold whole float32 values");
    }
    std::vector<float> values(static_cast<std::size_t>(bytes) / sizeof(float));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(values.data()), bytes)) {
        throw std::runtime_error(std::string("cannot read ") + path);
    }
    return values;
}

// Keeps the compiler from dropping stores to a buffer that nothing reads.
void keep(const float* buffer) { asm volatile("" : : "r"(buffer) : "memory"); }

void exponentiate(const std::vector<float>& detector) {
    std::unique_ptr<float[]> out(new float[detector.size()]);
    for (std::size_t i = 0; i < detector.size(); ++i) out[i] = expf(detector[i]);
    keep(out.get());
}

// Four channels of four cells in, four cells of four channels out.
void transpose_block(const float* source, float* target) {
    __m128 r0 = _mm_loadu_ps(source);
    __m128 r1 = _mm_loadu_ps(source + kCells);
    __m128 r2 = _mm_loadu_ps(source + 2 * kCells);
    __m128 r3 = _mm_loadu_ps(source + 3 * kCells);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(target, r0);
    _mm_storeu_ps(target + kChannels, r1);
    _mm_storeu_ps(target + 2 * kChannels, r2);
    _mm_storeu_ps(target + 3 * kChannels, r3);
}

void copy_cell_first(const std::vector<float>& descriptor) {
    std::unique_ptr<float[]> out(new float[kChannels * kCells]);
    const float* source = descriptor.data();
    float* target = out.get();
    for (std::size_t tile = 0; tile < kCells; tile += kTileCells) {
        for (std::size_t k = 0; k < kChannels; k += 4) {
            for (std::size_t cell = tile; cell < tile + kTileCells; cell += 4) {
                transpose_block(source + k * kCells + cell, target + cell * kChannels + k);
            }
        }
    }
    keep(out.get());
}

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s DETECTOR.f32 DESCRIPTOR.f32 [RUNS]\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<float> detector = read_floats(argv[1]);
        const std::vector<float> descriptor = read_floats(argv[2]);
        if (descriptor.size() != kChannels * kCells) {
            throw std::runtime_error(std::string(argv[2]) + " must hold 256 x 60 x 80 values");
        }
        const int runs = argc == 4 ? std::atoi(argv[3]) : 101;
        if (runs < 1) throw std::runtime_error("RUNS must be at least 1");

        constexpr int kWarmUp = 5;
        std::vector<double> exp_times, copy_times, total_times;
        for (int run = -kWarmUp; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            exponentiate(detector);
            const Clock::time_point exponentiated = Clock::now();
            copy_cell_first(descriptor);
            const Clock::time_point copied = Clock::now();
            if (run < 0) continue;
            exp_times.push_back(milliseconds(start, exponentiated));
            copy_times.push_back(milliseconds(exponentiated, copied));
            total_times.push_back(milliseconds(start, copied));
        }
        std::printf("{\"runs\": %d, \"expf_ms\": %.6f, \"copy_ms\": %.6f, \"floor_ms\": %.6f}\n",
                    runs, median(exp_times), median(copy_times), median(total_times));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}

#pragma once

#include <cstddef>

namespace torvane {

// The decoder serves one fixed image size; no axis size of an input is
// compared with these numbers except where the caller's data must cover them.
constexpr int kImageRows = 480;
constexpr int kImageCols = 640;
constexpr int kCellSize = 8;
constexpr int kCellRows = kImageRows / kCellSize;  // 60
constexpr int kCellCols = kImageCols / kCellSize;  // 80
constexpr int kCellCount = kCellRows * kCellCols;  // 4800
constexpr int kPixelChannels = kCellSize * kCellSize;  // 64
constexpr int kDetectorChannels = kPixelChannels + 1;  // 65: the last scores no pixel
constexpr int kDescriptorChannels = 256;

// Candidates are looked for only this far inside every image edge.
constexpr int kBorder = 4;
constexpr int kScanFirstRow = kBorder;
constexpr int kScanLastRow = kImageRows - 1 - kBorder;  // 475
constexpr int kScanFirstCol = kBorder;
constexpr int kScanLastCol = kImageCols - 1 - kBorder;  // 635

// Half-width of the square window that a kept candidate suppresses.
constexpr int kNmsRadius = 2;

constexpr double kSoftmaxEpsilon = 1e-05;
constexpr double kRefineTemperature = 0.02;

}  // namespace torvane

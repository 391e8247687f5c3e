#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

#include "decode/records.h"

namespace torvane {

// The descriptor volume cell first: grid[row][column] is one cell's
// Descriptor. All cells lie in one block, row after row.
class DescriptorGrid {
public:
    class Row {
    public:
        Row(Descriptor* first, int count) : first_(first), count_(count) {}
        Descriptor& operator[](int col) const { return first_[col]; }
        std::size_t size() const { return static_cast<std::size_t>(count_); }
        Descriptor* begin() const { return first_; }
        Descriptor* end() const { return first_ + count_; }

    private:
        Descriptor* first_;
        int count_;
    };

    DescriptorGrid() = default;
    // The cells are left unset: every caller overwrites all of them.
    DescriptorGrid(int rows, int cols);

    std::size_t size() const { return static_cast<std::size_t>(rows_); }
    bool empty() const { return rows_ == 0; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    Descriptor* data() const { return cells_.get(); }
    Row operator[](int row) const {
        return Row(cells_.get() + static_cast<std::size_t>(row) * cols_, cols_);
    }

private:
    int rows_ = 0;
    int cols_ = 0;
    std::unique_ptr<Descriptor[]> cells_;
};

// Where the grid is filled from: one dense row-major block of at least
// 256 x rows x cols float32 values, channel first, cells whose 256 channels
// lie together, or a volume in any other layout, which is copied a tile of
// cells at a time.
using DescriptorSource = std::variant<const float*, CellFirstVolume, StridedVolume>;

// Hands over the descriptor volume's data once the grid exists.
using DescriptorData = std::function<DescriptorSource()>;

// Allocates a rows x cols grid, prints "dim_desc_1 = rows dim_desc_2 = cols",
// then asks for the data and copies it cell first.
DescriptorGrid build_descriptor_grid(int rows, int cols, const DescriptorData& request_data);

}  // namespace torvane

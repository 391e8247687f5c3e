#include "decode/descriptor_grid.h"

#include <iostream>

namespace torvane {

DescriptorGrid build_descriptor_grid(int rows, int cols, const DescriptorData& request_data) {
    DescriptorGrid grid(rows, std::vector<Descriptor>(cols));
    std::cout << "dim_desc_1 = " << rows << " dim_desc_2 = " << cols << std::endl;
    const float* data = request_data();
    if (rows == 0 || cols == 0) return grid;

    // Row by row, so the cells being written stay in cache while the 256
    // channel planes stream through.
    const std::size_t plane = static_cast<std::size_t>(rows) * cols;
    for (int i = 0; i < rows; ++i) {
        Descriptor* cells = grid[i].data();
        const float* source = data + static_cast<std::size_t>(i) * cols;
        for (int k = 0; k < kDescriptorChannels; ++k) {
            const float* channel_row = source + k * plane;
            for (int j = 0; j < cols; ++j) cells[j][k] = channel_row[j];
        }
    }
    return grid;
}

}  // namespace torvane

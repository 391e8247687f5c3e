#include "decode/diagnostic_line.h"

#include <iostream>

namespace torvane {

void write_line(const std::string& text) {
    // A write that failed earlier, as on a closed descriptor, leaves the
    // stream's error state set, and a stream in that state writes nothing.
    std::cout.clear();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

}  // namespace torvane

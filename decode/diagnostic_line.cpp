#include "decode/diagnostic_line.h"

#include <iostream>

namespace torvane {

void write_line(const std::string& text) {
    // Straight into the stream's buffer: the stream's error state, which a
    // failed write leaves set (as on a closed descriptor) and which would
    // silence every later write, and the exceptions that other code in the
    // process may have asked the stream to throw belong to that code's own
    // writes, not to these lines.
    std::streambuf* const buffer = std::cout.rdbuf();
    if (!buffer) return;
    buffer->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    buffer->pubsync();
}

}  // namespace torvane

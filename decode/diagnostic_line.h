#pragma once

#include <locale>
#include <sstream>
#include <string>

namespace torvane {

// Writes `text` to standard output and flushes it. A failed write is not
// reported, whatever other code has asked of the stream, and it does not
// silence the lines that follow.
void write_line(const std::string& text);

// One diagnostic line of `parts` and a newline, in the default formatting
// (six significant digits, no width, no fill) whatever other code in the
// process has done to the standard output stream.
template <typename... Parts>
void print_line(const Parts&... parts) {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    (line << ... << parts);
    line << '\n';
    write_line(line.str());
}

}  // namespace torvane

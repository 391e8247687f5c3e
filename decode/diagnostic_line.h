#pragma once

#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "decode/output_route.h"

namespace torvane {

// Waits until file descriptor `fd` can take data, or for a while: the writer
// of a line looks again after each return. A wait may throw, which leaves the
// line unwritten and reaches the caller of print_line. It may also end its
// thread by unwinding the stack (as the Python interpreter ends a thread at
// shutdown), so the frames from the caller of print_line to the wait hold
// nothing whose release needs the thread to go on, such as a Python object.
using OutputWait = void (*)(int fd);

// Puts `wait` in place of the current wait for the lines that follow, and
// gives back the one it replaces. Until then a line blocks until standard
// output can take it.
OutputWait set_output_wait(OutputWait wait);

// Runs `flush`, which writes out what C's stdout holds back and may block
// until standard output takes it; the same rules as for an OutputWait hold.
using OutputFlush = void (*)(void (*flush)());

// Puts `flush` in place of the current one, as set_output_wait does; until
// then `flush` simply runs.
OutputFlush set_output_flush(OutputFlush flush);

// The lines that one call writes while the object lives on its thread: they
// keep one way to standard output, opened by the first of them that needs it
// and closed with the object, unless file descriptor 1 moves to another file
// meanwhile. A line written while no such object lives on its thread has one
// of its own.
class DiagnosticOutput {
public:
    DiagnosticOutput();
    DiagnosticOutput(const DiagnosticOutput&) = delete;
    DiagnosticOutput& operator=(const DiagnosticOutput&) = delete;
    ~DiagnosticOutput();

    void write(const std::string& text);

private:
    DiagnosticOutput* outer_;
    std::optional<OutputRoute> route_;
};

// Writes `text` to standard output, file descriptor 1, before it returns,
// after what the process wrote to C's stdout before it. A failed write is not
// reported, whatever other code has asked of the standard streams, and it
// does not silence the lines that follow; only the wait for the descriptor
// and the flush of C's stdout may throw.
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

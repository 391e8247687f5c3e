#pragma once

namespace torvane {

// The wait for standard output of a call from Python (an OutputWait): it
// gives up the interpreter lock for a while, so that the thread which drains
// the descriptor may be one of this process's, and raises what a signal
// handler raised meanwhile (Ctrl-C's KeyboardInterrupt).
void wait_for_output_without_lock(int fd);

// The flush of C's stdout of a call from Python (an OutputFlush): it runs
// `flush` without the interpreter lock, as the stream's lock and its write
// may wait for another thread of the process, and raises what a signal
// handler raised meanwhile.
void flush_output_without_lock(void (*flush)());

}  // namespace torvane

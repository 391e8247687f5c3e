/*
 * Blocks the calling thread in pause() for ever, going back to pause after every signal.
 */
#include "module/thread_end.h"

#include <unistd.h>

namespace torvane {

void wait_for_the_process_to_end() {
    for (;;) pause();
}

}  // namespace torvane

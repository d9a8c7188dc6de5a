/*
 * Makes writes to a closed pipe or beyond the file size limit fail with an error instead of ending
 * the process.
 */
#include "ravo/process_signals.h"

#include <csignal>

namespace ravo {

void ignoreWriteFailureSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace ravo

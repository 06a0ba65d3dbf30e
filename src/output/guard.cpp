/*
 * Attaches the terminal before signals are caught, and detaches it only after their release.
 */
#include "output/guard.hpp"

#include "output/signals.hpp"
#include "output/terminal.hpp"
#include "output/writer.hpp"

void guardTerminal(int fd) {
  endGuard();
  if (fd < 0) return;
  attachTerminal(fd);
  catchSignals();
}

void endGuard() {
  releaseSignals(leaveTerminalClean);
  detachTerminal();
}

#include <cstdio>

#include "cli/options.hpp"
#include "output/guard.hpp"

int main(int argc, char** argv) {
  const int status = runCommandLine(argc, argv, stdout, stderr);
  const int closed = closeOutput(invocationName(argc, argv), stdout, stderr);
  // A signal that arrived after the last write is acted on here, before the program exits.
  endGuard();
  return closed != 0 ? 1 : status;
}

#include <cstdio>

#include "cli/options.hpp"

int main(int argc, char** argv) {
  const int status = runCommandLine(argc, argv, stdout, stderr);
  return closeOutput(invocationName(argc, argv), stdout, stderr) != 0 ? 1 : status;
}

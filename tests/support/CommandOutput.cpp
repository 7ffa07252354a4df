/*
 * Runs a command through popen, collects all it writes to standard output until end of file, then
 * keeps pclose's status.
 */
#include "tests/support/CommandOutput.h"

#include <cstdio>

CommandOutput runCommand(const std::string& command) {
  CommandOutput out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
  out.status = pclose(pipe);
  return out;
}

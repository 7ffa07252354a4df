// What a shell command printed on its standard output, for tests that check a
// program's output (curl, git, tmux). The command runs through /bin/sh, so the
// caller quotes its arguments.
#ifndef ZV_TESTS_SUPPORT_COMMANDOUTPUT_H
#define ZV_TESTS_SUPPORT_COMMANDOUTPUT_H

#include <string>

struct CommandOutput {
  std::string text;
  // The exit status as pclose gives it; -1 when the command could not start.
  int status = -1;
};

CommandOutput runCommand(const std::string& command);

#endif

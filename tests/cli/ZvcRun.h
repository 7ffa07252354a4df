// Runs the zvc program (or a tool such as tmux) as a process for tests:
// arguments, working directory, a clean environment (only PATH, the
// sanitizers' options and what the test gives), stdin from a text; stdout and
// stderr captured whole, exit code. A run that outlasts its time limit is
// killed and reported as timed out.
#ifndef ZV_TESTS_CLI_ZVCRUN_H
#define ZV_TESTS_CLI_ZVCRUN_H

#include <map>
#include <string>
#include <vector>

struct ZvcRunResult {
  int exitCode = -1;  // 128 + the signal when the process was killed by one
  std::string out;
  std::string err;
  bool timedOut = false;
};

struct ZvcRunOptions {
  std::string cwd;                         // "" for the test's own
  std::map<std::string, std::string> env;  // added to the clean environment
  std::string input;                       // stdin (then closed)
  std::string outputFile;                  // stdout goes here instead ("" to capture it)
  int timeoutSeconds = 120;
};

// The zvc program under test.
const char* zvcProgram();

ZvcRunResult runZvc(const std::vector<std::string>& args, const ZvcRunOptions& options = {});
// `argv[0]` is the program's path.
ZvcRunResult runProgram(const std::vector<std::string>& argv, const ZvcRunOptions& options = {});

#endif

// Work handed to a child process, for libraries that may end the process
// (libgumbo asserts, and so aborts, on some malformed pages) or run far too
// long on hostile input: the child runs it under a CPU-time limit and sends
// its result back through a pipe. The caller's process, its site, locks and
// transaction are untouched whatever the child does. Costs one fork per call.
#ifndef ZV_SERVER_ISOLATEDRUN_H
#define ZV_SERVER_ISOLATEDRUN_H

#include <functional>
#include <string>

// Runs `work` in a child limited to `cpuSeconds` of CPU time; true with what
// it returned in `result`, false when the child could not be made, died or
// hit the limit (the reason is logged on stderr).
bool runIsolated(const std::function<std::string()>& work, unsigned cpuSeconds,
                 std::string& result);

#endif

// Work handed to a child process, for libraries that may end the process
// (libgumbo asserts, and so aborts, on some malformed pages) or run far too
// long on hostile input: the child runs it under a CPU-time limit and sends
// its result back through a pipe. The caller's process, its site, locks and
// transaction are untouched whatever the child does. Costs one fork per call.
#ifndef ZV_SERVER_ISOLATEDRUN_H
#define ZV_SERVER_ISOLATEDRUN_H

#include <functional>
#include <string>
#include <string_view>

// Runs `work` in a child limited to `cpuSeconds` of CPU time; true with what
// it returned in `result`, false when the child could not be made, died or
// hit the limit (the reason is logged on stderr).
bool runIsolated(const std::function<std::string()>& work, unsigned cpuSeconds,
                 std::string& result);

// A result made of fields: each is its length in decimal, a space, its
// bytes and a space. unpackField() reads the field at `at` and moves past it;
// false at the end or on bytes that packField() did not make.
void packField(std::string& packed, std::string_view field);
bool unpackField(std::string_view packed, size_t& at, std::string_view& field);
// A field that holds an unsigned number.
void packNumber(std::string& packed, unsigned long number);
bool unpackNumber(std::string_view packed, size_t& at, unsigned long& number);

#endif

// Work handed to a child process, for libraries that may end the process
// (libgumbo asserts, and so aborts, on some malformed pages) or run far too
// long or too large on hostile input: the child runs it under a CPU-time limit
// and an address-space limit and sends its result back through a pipe. The
// caller's process, its site, locks and transaction are untouched whatever
// the child does. Costs one fork per call.
#ifndef ZV_SERVER_ISOLATEDRUN_H
#define ZV_SERVER_ISOLATEDRUN_H

#include <functional>
#include <string>
#include <string_view>

// CPU time a child may take: far more than any page within the parsers'
// bounds (HtmlLinks.h) or a diff within its cost needs; the last line
// against work those bounds do not foresee.
constexpr unsigned childCpuSeconds = 20;
// Address space a child may add to what it starts with (the parent's
// mappings, a sanitizer's shadow among them): gumbo or libtidy on a 10 MB
// page within the bounds needs about 120 MiB; the rest is room for a
// sanitizer's allocator.
constexpr size_t childMemoryBytes = size_t{512} << 20;

// Runs `work` in a child under those limits; true with what it returned in
// `result`, false when the child could not be made, died or hit a limit (the
// reason is logged on stderr). An allocation past the memory limit fails in
// the child (std::bad_alloc, or a null from malloc).
bool runIsolated(const std::function<std::string()>& work, std::string& result);

// A result made of fields: each is its length in decimal, a space, its
// bytes and a space. unpackField() reads the field at `at` and moves past it;
// false at the end or on bytes that packField() did not make.
void packField(std::string& packed, std::string_view field);
bool unpackField(std::string_view packed, size_t& at, std::string_view& field);
// A field that holds an unsigned number.
void packNumber(std::string& packed, unsigned long number);
bool unpackNumber(std::string_view packed, size_t& at, unsigned long& number);

#endif

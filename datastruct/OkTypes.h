// Basic types of the data-structure kit: the one-byte truth value, the export
// marker for the shared object, and the always-on precondition check.
//
// A violated precondition is a programming error that would otherwise corrupt
// memory, so OK_REQUIRE stays active in every build (NDEBUG included): it stops
// the program through the C library's assertion report, naming the condition
// text and the unit ("OkStr", "OkArray", ...).
#ifndef ZV_DATASTRUCT_OKTYPES_H
#define ZV_DATASTRUCT_OKTYPES_H

#define OK_EXPORT __attribute__((visibility("default")))

typedef unsigned char OkBool;

// Reports "<unit>:<line>: <function>: Assertion `<condition>' failed." and
// aborts. Never returns.
[[noreturn]] OK_EXPORT void okRequireFailed(const char* condition, const char* unit, unsigned line,
                                            const char* function);

// Checks `expr`; on failure stops the program naming `text` and `unit`.
#define OK_REQUIRE(expr, text, unit) \
  (__builtin_expect(!!(expr), 1) ? (void)0 : okRequireFailed(text, unit, __LINE__, __func__))

#endif

#include "datastruct/OkTypes.h"

// Release builds define NDEBUG, which hides the declaration of the report.
#undef NDEBUG
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>

void okRequireFailed(const char* condition, const char* unit, unsigned line, const char* function) {
#if defined(__GLIBC__)
  // The C library's own report: same format, same abort as a failed assert().
  __assert_fail(condition, unit, line, function);
#else
  fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", unit, line, function, condition);
  fflush(stderr);
  abort();
#endif
}

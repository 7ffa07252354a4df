#include "datastruct/OkRegEx.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "compat/SysVRegex.h"
#include "datastruct/OkMemory.h"

namespace {

// regcmp and regex report exhausted memory as C functions do, with null and
// errno ENOMEM; in the kit that stops the program, as every allocation does.
// The caller's errno is left as it was.
template <typename Call>
char* checked(Call call) {
  const int saved = errno;
  errno = 0;
  char* result = call();
  OK_REQUIRE(result != nullptr || errno != ENOMEM, "out of memory", "OkRegEx");
  errno = saved;
  return result;
}

char* compile(const char* text) {
  return checked([text] { return regcmp(text, static_cast<char*>(nullptr)); });
}

char* search(const char* compiled, char* buf) {
  return checked([compiled, buf] { return regex(compiled, buf); });
}

}  // namespace

const char* const regexpchars = ".+*^$(){}[]";

OkBool OkIsRegEx(const char* text) { return std::strcspn(text, regexpchars) != std::strlen(text); }

OkRegEx::OkRegEx(const char* text) { assign(text); }

OkRegEx::OkRegEx(const OkRegEx& other) : OkTextPat(other) { assign(other.pattern); }

OkRegEx::~OkRegEx() {
  std::free(pattern);
  std::free(compiled);
}

OkRegEx OkRegEx::operator=(const OkRegEx& other) {
  assign(other.pattern);
  return *this;
}

OkRegEx OkRegEx::operator=(const char* text) {
  assign(text);
  return *this;
}

// The new text is copied before the old one is released, so assigning a
// pattern to itself (or its own text) keeps a valid copy.
void OkRegEx::assign(const char* text) {
  char* copy = okDuplicate(text, "OkRegEx");
  char* fresh = compile(copy);
  std::free(pattern);
  std::free(compiled);
  pattern = copy;
  compiled = fresh;
}

int OkRegEx::findBuffer(char* buf, unsigned) {
  if (compiled == nullptr) return -2;
  if (search(compiled, buf) == nullptr) return -1;
  return static_cast<int>(__loc1 - buf);
}

int OkRegEx::findEndBuffer(char* buf, unsigned) {
  if (compiled == nullptr) return 0;
  const char* end = search(compiled, buf);
  return end == nullptr ? 0 : static_cast<int>(end - buf);
}

void OkRegEx::bracketBuffer(char* buf, unsigned, int& start, int& end) {
  if (compiled == nullptr) {
    start = -2;
    end = 0;
    return;
  }
  const char* after = search(compiled, buf);
  if (after == nullptr) {
    start = -1;
    end = 0;
    return;
  }
  start = static_cast<int>(__loc1 - buf);
  end = static_cast<int>(after - buf);
}

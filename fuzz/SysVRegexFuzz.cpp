// libFuzzer target: the System V regular-expression layer. The first byte
// picks the mode:
//  - even: the rest is an expression text and a subject, split at the first
//    NUL. regcmp must refuse it or give a block that regex runs; a match must
//    lie inside the subject, and a second search must give the same answer.
//  - odd: the rest steers the choices of a maker of expressions written the
//    same way in both syntaxes (letters, ".", simple sets, groups, the five
//    repetitions, the anchors) and of a subject of a's and b's; our match must
//    be the C library's POSIX leftmost-longest match.
// The matcher is linear in the subject, so long inputs cannot stall the run.
// Any broken rule traps, so the fuzzer reports it as a crash.
#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/SysVRegex.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct Match {
  bool found = false;
  const char* start = nullptr;
  const char* end = nullptr;
};

Match search(const char* compiled, const char* subject) {
  Match m;
  const char* end = regex(compiled, subject);
  if (end != nullptr) {
    m.found = true;
    m.start = __loc1;
    m.end = end;
  }
  return m;
}

void rawText(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string expression = input.substr(0, split);
  const std::string subject = split == std::string::npos ? "" : input.substr(split + 1);
  char* compiled = regcmp(expression.c_str(), static_cast<char*>(nullptr));
  if (compiled == nullptr) return;
  const char* s = subject.c_str();
  const Match first = search(compiled, s);
  const Match again = search(compiled, s);
  check(first.found == again.found && first.start == again.start && first.end == again.end);
  if (first.found) {
    check(s <= first.start && first.start <= first.end && first.end <= s + std::strlen(s));
  }
  std::free(compiled);
}

// Takes its choices from the input; once the input is used up every choice
// is 0, which ends every sequence.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data(data), size(size) {}
  unsigned pick(unsigned n) { return at < size ? data[at++] % n : 0; }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

std::string sequence(Choices& c, int depth);

std::string atom(Choices& c, int depth) {
  static const char* const atoms[] = {"a", "b", ".", "[ab]", "[^a]", "("};
  const std::string a = atoms[c.pick(depth < 2 ? 6 : 5)];
  return a == "(" ? "(" + sequence(c, depth + 1) + ")" : a;
}

// Counts stay small: the POSIX compiler copies a group once per repetition.
std::string repetition(Choices& c) {
  const unsigned m = c.pick(3);
  switch (c.pick(6)) {
    case 1:
      return "*";
    case 2:
      return "+";
    case 3:
      return "{" + std::to_string(m) + "}";
    case 4:
      return "{" + std::to_string(m) + ",}";
    case 5:
      return "{" + std::to_string(m) + "," + std::to_string(m + c.pick(3)) + "}";
    default:
      return "";
  }
}

std::string sequence(Choices& c, int depth) {
  std::string text = atom(c, depth) + repetition(c);
  for (int more = 0; more < 3 && c.pick(3) == 1; ++more) text += atom(c, depth) + repetition(c);
  return text;
}

void sharedSyntax(const uint8_t* data, size_t size) {
  Choices c(data, size);
  std::string expression = c.pick(4) == 1 ? "^" : "";
  expression += sequence(c, 0);
  if (c.pick(4) == 1) expression += '$';
  std::string subject(c.pick(17), 'a');
  for (char& ch : subject) ch = "ab"[c.pick(2)];

  // The maker's expressions are well formed, so only the size limit can
  // refuse one; the POSIX compiler would take long over such a one.
  char* compiled = regcmp(expression.c_str(), static_cast<char*>(nullptr));
  if (compiled == nullptr) return;
  regex_t posix;
  check(regcomp(&posix, expression.c_str(), REG_EXTENDED) == 0);
  regmatch_t m;
  const bool posixFound = regexec(&posix, subject.c_str(), 1, &m, 0) == 0;
  regfree(&posix);
  const Match ours = search(compiled, subject.c_str());
  std::free(compiled);
  check(ours.found == posixFound);
  if (posixFound) {
    check(ours.start - subject.c_str() == m.rm_so);
    check(ours.end - subject.c_str() == m.rm_eo);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    sharedSyntax(data + 1, size - 1);
  } else {
    rawText(data + 1, size - 1);
  }
  return 0;
}

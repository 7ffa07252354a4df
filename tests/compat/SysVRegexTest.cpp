#include <errno.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <type_traits>

#include "compat/SysVRegex.h"

namespace {

constexpr int notCompiled = -2;
constexpr int noMatch = -1;

struct Found {
  int start;
  int end;
};

// Compiles `expression`, searches `subject` once and releases the compiled
// block with free() alone, as its owners do.
Found search(const std::string& expression, const char* subject) {
  char* compiled = regcmp(expression.c_str(), static_cast<char*>(nullptr));
  if (compiled == nullptr) return {notCompiled, 0};
  const char* end = regex(compiled, subject);
  std::free(compiled);
  if (end == nullptr) return {noMatch, 0};
  return {static_cast<int>(__loc1 - subject), static_cast<int>(end - subject)};
}

struct Case {
  const char* expression;
  const char* subject;
  int start;
  int end;
};

void checkCases(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("expression \"") + c.expression + "\" subject \"" + c.subject + "\"");
    const Found found = search(c.expression, c.subject);
    EXPECT_EQ(found.start, c.start);
    EXPECT_EQ(found.end, c.end);
  }
}

TEST(SysVRegex, LiteralsAnyByteAndEscapes) {
  const Case cases[] = {
      {"abc", "xxabcxxabc", 2, 5},
      {"abc", "ab", noMatch, 0},
      {"", "abc", 0, 0},
      {"a.c", "xabc", 1, 4},
      {"a.c", "a\nc", 0, 3},
      {"a.c", "ac", noMatch, 0},
      {"a\\.b", "axb a.b", 4, 7},
      {"\\(a\\)", "((a)", 1, 4},
      {"\\[x\\]", "[x]", 0, 3},
      {"\\{2\\}", "a{2}", 1, 4},
      {"a\\+\\*", "aa+*", 1, 4},
      {"\\^\\$", "a^$", 1, 3},
      {"a\\nb", "xa\nb", 1, 4},
      {"\\\\", "a\\b", 1, 2},
      // Characters outside the eleven are ordinary, GNU escapes included.
      {"a|b", "b a|b", 2, 5},
      {"a?", "a a?", 2, 4},
      {"\\w\\1", "ww1", 1, 3},
      {"]", "a]", 1, 2},
  };
  checkCases(cases, std::size(cases));
}

TEST(SysVRegex, AnchorsOnlyAtTheEnds) {
  const Case cases[] = {
      {"^ab", "abab", 0, 2},
      {"^ab", "xab", noMatch, 0},
      {"ab$", "abab", 2, 4},
      {"ab$", "abx", noMatch, 0},
      {"^$", "", 0, 0},
      {"^$", "a", noMatch, 0},
      {"$", "abc", 3, 3},
      {"ab$", "ab\n", noMatch, 0},
      {"a^b", "xa^b", 1, 4},
      {"a$b", "xa$b", 1, 4},
      {"(^a)", "b^a", 1, 3},
      {"(a)$", "aba", 2, 3},
      {"(ab)$x", "ab$x", 0, 4},
      // Nothing to repeat: a leading star stands for itself.
      {"*a", "x*a", 1, 3},
      {"^*a", "*a", 0, 2},
      {"(*a)", "x*a", 1, 3},
  };
  checkCases(cases, std::size(cases));
}

TEST(SysVRegex, Sets) {
  const Case cases[] = {
      {"[abc]+", "xxbcay", 2, 5},
      {"[^abc]", "abcd", 3, 4},
      {"[^a]", "a\nb", 1, 2},
      {"[a-c]+", "zzabcd", 2, 5},
      {"[0-9a-f]+", "x0fa9g", 1, 5},
      {"[]a]+", "x]a]", 1, 4},
      {"[^]a]", "]a]b", 3, 4},
      {"[a-]+", "x-a-", 1, 4},
      {"[-a]+", "x-a-", 1, 4},
      {"[a-c-e]+", "xc-ed", 1, 4},
      {"[\\n]+", "xn\\", 1, 3},
      {"[\\n]", "\n", noMatch, 0},
      {"[.]", "ab.", 2, 3},
      {"[[.]+", "a[.b", 1, 3},
      {"[*+?|]+", "a*+?|b", 1, 5},
      // No POSIX classes: a set of "[:alph" followed by a literal ']'.
      {"[[:alpha:]]", "b", noMatch, 0},
      {"[[:alpha:]]", "ba]", 1, 3},
      {"[-^]+", "x^-^y", 1, 4},
      {"a[^]\x01-\x5c_-\xff]b", "a]b a^b", 4, 7},
      {"[\xe0-\xef]", "caf\xe9", 3, 4},
      {"[^\x01-\x7f]+", "ab\x80\xff", 2, 4},
  };
  checkCases(cases, std::size(cases));
}

TEST(SysVRegex, RepetitionAndGrouping) {
  const Case cases[] = {
      {"ab*c", "ac", 0, 2},
      {"ab*c", "xabbbc", 1, 6},
      {"ab+c", "ac", noMatch, 0},
      {"ab+c", "abbc", 0, 4},
      {"b+", "aabbbc", 2, 5},
      {"b+", "xyz", noMatch, 0},
      {"a{2}", "aaaa", 0, 2},
      {"a{2,}", "baaaa", 1, 5},
      {"a{1,3}", "aaaa", 0, 3},
      {"a{2,3}", "a", noMatch, 0},
      {"xa{0}y", "xy", 0, 2},
      {"a{0,0}b", "ab", 1, 2},
      {"a{003}", "aaaa", 0, 3},
      {"[0-9]{3}-[0-9]{4}", "call 555-1234 now", 5, 13},
      {"(ab)+", "xababx", 1, 5},
      {"(ab){2}", "ababab", 0, 4},
      {"(a(bc)*)+d", "xabcbcad", 1, 8},
      {"(a*)*b", "aab", 0, 3},
      {".*", "abc", 0, 3},
      {"x*", "abc", 0, 0},
      // Of the matches starting leftmost, the longest.
      {"a*(ab)*", "aab", 0, 3},
      {"(a{255}){32}", "a", noMatch, 0},
  };
  checkCases(cases, std::size(cases));
}

TEST(SysVRegex, MalformedOrUnsupportedExpressionsCompileToNull) {
  const char* const expressions[] = {
      "[a-z", "[",    "[]",    "[^]",     "[z-a]", "(ab",    "ab)",    ")",        "()",
      "a()",  "}",    "a}",    "{2}",     "+a",    "^+",     "(+a)",   "^{2}",     "a{",
      "a{2",  "a{2,", "a{,2}", "a{x}",    "a{2 }", "a{3,2}", "a{256}", "a{1,256}", "a{99999999999}",
      "a**",  "a+*",  "a*+",   "a{2}{3}", "a*{2}", "a\\",    "(a)$0",  "x(a)$9y",  "((a)b)$1"};

  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    errno = 0;
    char* compiled = regcmp(expression, static_cast<char*>(nullptr));
    EXPECT_EQ(compiled, nullptr);
    EXPECT_EQ(errno, EINVAL);
    std::free(compiled);
  }
}

TEST(SysVRegex, NestingAndSizeAreBoundedWithoutCrashing) {
  const std::string deep32 = std::string(32, '(') + "a" + std::string(32, ')');
  EXPECT_EQ(search(deep32, "xa").start, 1);
  const std::string deep33 = std::string(33, '(') + "a" + std::string(33, ')');
  EXPECT_EQ(search(deep33, "xa").start, notCompiled);
  // Deep enough to overflow the stack of a recursive compiler.
  const std::string deepest = std::string(200000, '(') + "a" + std::string(200000, ')');
  EXPECT_EQ(search(deepest, "a").start, notCompiled);

  // Counts multiply: these would expand beyond what the matcher follows in
  // reasonable time.
  EXPECT_EQ(search("((a{255}){255}){255}", "a").start, notCompiled);
  EXPECT_EQ(search("(a{255}){33}", "a").start, notCompiled);

  const std::string longest(8192, 'a');
  EXPECT_EQ(search(longest, longest.c_str()).end, 8192);
  EXPECT_EQ(search(longest + "a", longest.c_str()).start, notCompiled);
}

// Whatever the text, regcmp either refuses it or gives a block that regex can
// run, and a match lies within the subject.
TEST(SysVRegex, RandomExpressionsNeverCrash) {
  const char alphabet[] = ".+*^$(){}[]\\-,0123abn";
  const char* const subjects[] = {"", "ab", "a(b)c{1,2}[x]^$*+.", "aaaaabbbbb0123-,n\n"};
  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::uniform_int_distribution<int> length(0, 24);
  int compiled = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string expression(length(random), ' ');
    for (char& c : expression) c = alphabet[pick(random)];
    char* block = regcmp(expression.c_str(), static_cast<char*>(nullptr));
    if (block == nullptr) continue;
    ++compiled;
    for (const char* subject : subjects) {
      const char* end = regex(block, subject);
      if (end == nullptr) continue;
      ASSERT_GE(__loc1, subject) << expression;
      ASSERT_LE(__loc1, end) << expression;
      ASSERT_LE(end, subject + std::strlen(subject)) << expression;
    }
    std::free(block);
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(compiled, 1000) << compiled;
  EXPECT_LT(compiled, 19000) << compiled;
}

// Expressions that make a backtracking matcher, or one that retries every
// start, take time that grows with the square of the subject (or worse): here
// they are answered over 256 KiB at once.
TEST(SysVRegex, PathologicalExpressionsOverLongSubjects) {
  const std::string as(1 << 18, 'a');
  const std::string asThenB = as + "b";
  const struct {
    const char* expression;
    const std::string* subject;
    int start;
    int end;
  } cases[] = {
      {"(.*)x", &as, noMatch, 0},
      {"(a*)*x", &as, noMatch, 0},
      {"(a+)+b", &as, noMatch, 0},
      {"(a+)+b", &asThenB, 0, int(asThenB.size())},
      {"(.{0,15}){4}x", &as, noMatch, 0},
      {"a*$", &asThenB, int(asThenB.size()), int(asThenB.size())},
      {"(a*)(a*)(a*)b", &asThenB, 0, int(asThenB.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const Found found = search(c.expression, c.subject->c_str());
    EXPECT_EQ(found.start, c.start);
    EXPECT_EQ(found.end, c.end);
  }
}

// Expressions written the same way in both syntaxes mean the same: letters,
// ".", simple sets, groups, the five repetitions and the two anchors. Every
// one is searched in short subjects by our matcher and by the C library's
// POSIX matcher, which also reports the leftmost-longest match.
class ExpressionMaker {
 public:
  explicit ExpressionMaker(unsigned seed) : random(seed) {}

  std::string make() {
    std::string text = pick(4) == 0 ? "^" : "";
    text += sequence(0);
    if (pick(4) == 0) text += '$';
    return text;
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }

  std::string sequence(int depth) {
    std::string text;
    for (unsigned i = 0, n = 1 + pick(3); i < n; ++i) text += atom(depth) + repetition();
    return text;
  }

  std::string atom(int depth) {
    static const char* const atoms[] = {"a", "b", ".", "[ab]", "[^a]", "(", "("};
    std::string a = atoms[pick(depth < 3 ? 7 : 5)];
    return a == "(" ? "(" + sequence(depth + 1) + ")" : a;
  }

  std::string repetition() {
    const std::string m = std::to_string(pick(3));
    switch (pick(8)) {
      case 0:
        return "*";
      case 1:
        return "+";
      case 2:
        return "{" + m + "}";
      case 3:
        return "{" + m + ",}";
      case 4:
        return "{" + m + "," + std::to_string(std::stoi(m) + pick(3)) + "}";
      default:
        return "";
    }
  }

  std::mt19937 random;
};

TEST(SysVRegex, AgreesWithThePosixMatcherOnSharedSyntax) {
  ExpressionMaker maker(12);
  std::mt19937 random(34);
  int matched = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string expression = maker.make();
    regex_t posix;
    ASSERT_EQ(regcomp(&posix, expression.c_str(), REG_EXTENDED), 0) << expression;
    for (int s = 0; s < 8; ++s) {
      std::string subject(std::uniform_int_distribution<int>(0, 10)(random), 'a');
      for (char& c : subject) c = "ab"[random() % 2];
      regmatch_t m;
      const bool posixFound = regexec(&posix, subject.c_str(), 1, &m, 0) == 0;
      const Found ours = search(expression, subject.c_str());
      SCOPED_TRACE("expression \"" + expression + "\" subject \"" + subject + "\"");
      ASSERT_EQ(ours.start, posixFound ? int(m.rm_so) : noMatch);
      ASSERT_EQ(ours.end, posixFound ? int(m.rm_eo) : 0);
      matched += posixFound;
    }
    regfree(&posix);
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(matched, 2000);
  EXPECT_LT(matched, 22000);
}

TEST(SysVRegex, ConcatenatesEveryTextUpToTheNullPointer) {
  char* compiled = regcmp("(ab", ")+", "c$", static_cast<char*>(nullptr));
  ASSERT_NE(compiled, nullptr);
  const char subject[] = "xabababc";
  const char* end = regex(compiled, subject);
  std::free(compiled);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(__loc1, subject + 1);
  EXPECT_EQ(end, subject + 8);
}

TEST(SysVRegex, NullArgumentsGiveNull) {
  EXPECT_EQ(regcmp(nullptr), nullptr);
  EXPECT_EQ(regex(nullptr, "abc"), nullptr);
  char* compiled = regcmp("a", static_cast<char*>(nullptr));
  EXPECT_EQ(regex(compiled, nullptr), nullptr);
  std::free(compiled);
}

TEST(SysVRegex, MatchesBytesWhateverTheLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const Found oneByte = search("caf.", "caf\xc3\xa9");
  const Found highSet = search("[\xe9]", "caf\xe9");
  const Found lone = search("\xa9", "caf\xc3\xa9");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(oneByte.start, 0);
  EXPECT_EQ(oneByte.end, 4);
  EXPECT_EQ(highSet.start, 3);
  EXPECT_EQ(lone.start, 4);
}

// Both the POSIX and the standard headers are included above: the names must
// not collide, and our matcher agrees with the POSIX one where both apply.
static_assert(std::is_class_v<std::regex>, "std::regex stays the standard class");
static_assert(std::is_same_v<decltype(&::regex), char* (*)(const char*, const char*)>,
              "::regex stays the System V function");

TEST(SysVRegex, AgreesWithThePosixMatcherOnCommonGround) {
  const char subject[] = "aabbbc";
  regex_t posix;
  ASSERT_EQ(regcomp(&posix, "b+", REG_EXTENDED), 0);
  regmatch_t posixMatch;
  ASSERT_EQ(regexec(&posix, subject, 1, &posixMatch, 0), 0);
  regfree(&posix);

  const Found ours = search("b+", subject);
  EXPECT_EQ(ours.start, posixMatch.rm_so);
  EXPECT_EQ(ours.end, posixMatch.rm_eo);
}

}  // namespace

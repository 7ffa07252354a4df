#include "compat/SysVRegex.h"

#include <locale.h>
#include <regex.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

char* __loc1 = nullptr;

namespace {

constexpr unsigned maxCount = 255;
// glibc's regcomp recurses once per nesting level and copies a group once per
// repetition, so both the depth and the expanded size are bounded up front.
constexpr unsigned maxDepth = 32;
constexpr unsigned long maxPositions = 8192;

// The POSIX matcher reads multibyte characters in a UTF-8 locale; System V
// expressions are over bytes, so compiling and matching run in the C locale of
// the calling thread only.
class CLocaleScope {
 public:
  CLocaleScope() : saved(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(saved); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
  }
  locale_t saved;
};

// Appends byte `c` so that the POSIX extended syntax reads it literally.
void appendLiteral(std::string& out, unsigned char c) {
  if (std::strchr("^.[$()|*+?{\\", c) != nullptr && c != '\0') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == ']' || c == '}') {
    // The POSIX syntax leaves \] and \} undefined; a one-byte set is not.
    out += '[';
    out += static_cast<char>(c);
    out += ']';
  } else {
    out += static_cast<char>(c);
  }
}

// Translates a System V expression into the POSIX extended syntax, keeping
// track of how many positions the matcher would have to follow.
class Translator {
 public:
  explicit Translator(const std::string& text) : in(text) {}

  // The POSIX form, or false for an expression the header calls malformed.
  bool run(std::string& out) {
    frames.assign(1, Frame());
    for (pos = 0; pos < in.size();) {
      if (!step(out)) return false;
    }
    if (frames.size() != 1) return false;
    return total(frames.back()) <= maxPositions;
  }

 private:
  struct Frame {
    unsigned long done = 0;  // positions of the atoms before the last one
    unsigned long last = 0;  // positions of the last atom; 0: nothing to repeat
    bool repeated = false;
  };

  static unsigned long total(const Frame& f) { return f.done + f.last; }

  void atom(unsigned long positions) {
    Frame& f = frames.back();
    f.done += f.last;
    f.last = positions;
    f.repeated = false;
  }

  bool repeat(unsigned long factor) {
    Frame& f = frames.back();
    if (f.last == 0 || f.repeated) return false;
    f.last *= factor;
    f.repeated = true;
    return f.last <= maxPositions;
  }

  bool step(std::string& out) {
    const unsigned char c = in[pos++];
    switch (c) {
      case '\\':
        if (pos == in.size()) return false;
        appendLiteral(out, in[pos] == 'n' ? '\n' : in[pos]);
        ++pos;
        atom(1);
        return true;
      case '.':
        out += '.';
        atom(1);
        return true;
      case '[':
        atom(1);
        return bracket(out);
      case '(':
        if (frames.size() > maxDepth) return false;
        frames.push_back(Frame());
        out += '(';
        return true;
      case ')':
        return closeGroup(out);
      case '*':
        if (frames.back().last == 0) {
          appendLiteral(out, c);
          atom(1);
          return true;
        }
        out += '*';
        return repeat(1);
      case '+':
        out += '+';
        return repeat(1);
      case '{':
        return count(out);
      case '}':
        return false;
      case '^':
        if (pos == 1) {
          out += '^';
          return true;
        }
        break;
      case '$':
        if (pos == in.size()) {
          out += '$';
          return true;
        }
        break;
      default:
        break;
    }
    appendLiteral(out, c);
    atom(1);
    return true;
  }

  bool closeGroup(std::string& out) {
    if (frames.size() == 1) return false;
    const unsigned long inner = total(frames.back());
    frames.pop_back();
    if (inner == 0 || inner > maxPositions) return false;
    // "(r)$n" hands the part matched by r to the caller of regex, which has
    // no place to receive it.
    if (pos + 1 < in.size() && in[pos] == '$' && in[pos + 1] >= '0' && in[pos + 1] <= '9')
      return false;
    out += ')';
    atom(inner);
    return true;
  }

  // Reads decimal digits at pos into `n`; false when there are none or the
  // number exceeds maxCount.
  bool number(unsigned& n) {
    const std::size_t start = pos;
    n = 0;
    while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') {
      n = n * 10 + (in[pos++] - '0');
      if (n > maxCount) return false;
    }
    return pos > start;
  }

  bool count(std::string& out) {
    unsigned low = 0;
    unsigned high = 0;
    if (!number(low)) return false;
    bool bounded = true;
    bool range = false;
    if (pos < in.size() && in[pos] == ',') {
      ++pos;
      range = true;
      bounded = pos < in.size() && in[pos] != '}';
      if (bounded && !number(high)) return false;
    }
    if (pos == in.size() || in[pos] != '}') return false;
    ++pos;
    if (range && bounded && high < low) return false;
    out += '{' + std::to_string(low);
    if (range) out += bounded ? ',' + std::to_string(high) : std::string(",");
    out += '}';
    const unsigned factor = range ? (bounded ? high : low + 1) : low;
    return repeat(factor == 0 ? 1 : factor);
  }

  // Reads a set after its '[' and writes it as a POSIX set listing every
  // member byte, so that neither locale collation nor the POSIX [: [. [=
  // forms can change what it means.
  bool bracket(std::string& out) {
    bool member[256] = {};
    bool negated = false;
    if (pos < in.size() && in[pos] == '^') {
      negated = true;
      ++pos;
    }
    bool first = true;
    for (;;) {
      if (pos == in.size()) return false;
      const unsigned char lo = in[pos];
      if (lo == ']' && !first) break;
      first = false;
      ++pos;
      if (pos + 1 < in.size() && in[pos] == '-' && in[pos + 1] != ']') {
        const unsigned char hi = in[pos + 1];
        pos += 2;
        if (hi < lo) return false;
        for (unsigned b = lo; b <= hi; ++b) member[b] = true;
      } else {
        member[lo] = true;
      }
    }
    ++pos;
    // The subject ends at its NUL, so NUL is never a member.
    member[0] = false;
    if (negated) {
      for (unsigned b = 1; b < 256; ++b) member[b] = !member[b];
    }
    return writeSet(member, out);
  }

  static bool writeSet(const bool member[256], std::string& out) {
    std::string set;
    if (member[']']) set += ']';
    for (unsigned b = 1; b < 256; ++b) {
      if (member[b] && b != ']' && b != '[' && b != '^' && b != '-') set += static_cast<char>(b);
    }
    // '[' last but for '^' and '-', so it is never read as "[:", "[." or "[=".
    if (member['[']) set += '[';
    bool dash = member['-'];
    if (member['^']) {
      if (!set.empty()) {
        set += '^';
      } else if (dash) {
        set += "-^";
        dash = false;
      } else {
        out += "\\^";
        return true;
      }
    }
    if (dash) set += '-';
    if (set.empty()) return false;
    out += '[' + set + ']';
    return true;
  }

  const std::string& in;
  std::size_t pos = 0;
  std::vector<Frame> frames;
};

// Compiles the POSIX form with the flags every caller uses.
bool compilePosix(regex_t& re, const char* posix) {
  CLocaleScope scope;
  return regcomp(&re, posix, REG_EXTENDED) == 0;
}

}  // namespace

extern "C" char* regcmp(const char* text, ...) {
  if (text == nullptr) return nullptr;
  try {
    // Sized first so that nothing can throw between va_start and va_end.
    std::size_t size = std::strlen(text);
    va_list more;
    va_start(more, text);
    while (const char* next = va_arg(more, const char*)) size += std::strlen(next);
    va_end(more);
    std::string joined;
    joined.reserve(size);
    joined += text;
    va_start(more, text);
    while (const char* next = va_arg(more, const char*)) joined += next;
    va_end(more);

    std::string posix;
    if (!Translator(joined).run(posix)) return nullptr;
    regex_t re;
    if (!compilePosix(re, posix.c_str())) return nullptr;
    regfree(&re);

    char* block = static_cast<char*>(std::malloc(posix.size() + 1));
    if (block != nullptr) std::memcpy(block, posix.c_str(), posix.size() + 1);
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" char* regex(const char* compiled, const char* subject) {
  if (compiled == nullptr || subject == nullptr) return nullptr;
  regex_t re;
  if (!compilePosix(re, compiled)) return nullptr;
  regmatch_t match;
  int rc;
  {
    CLocaleScope scope;
    rc = regexec(&re, subject, 1, &match, 0);
  }
  regfree(&re);
  if (rc != 0) return nullptr;
  __loc1 = const_cast<char*>(subject) + match.rm_so;
  return const_cast<char*>(subject) + match.rm_eo;
}

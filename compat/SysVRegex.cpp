#include "compat/SysVRegex.h"

#include <errno.h>
#include <stdint.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

char* __loc1 = nullptr;

namespace {

constexpr unsigned maxCount = 255;
// The parser keeps one frame per open group, and every position of the
// expanded expression costs the matcher one step per subject byte, so both
// the depth and the expanded size are bounded up front.
constexpr unsigned maxDepth = 32;
constexpr unsigned long maxPositions = 8192;
constexpr unsigned unbounded = ~0u;

// The compiled form: a program for a set-of-states matcher (Thompson's
// construction), position-independent so that one malloc block holds it.
enum Op : uint8_t { kByte, kAny, kSet, kSplit, kJump, kMatch };

struct Inst {
  explicit Inst(Op op, uint8_t byte = 0, uint32_t x = 0, uint32_t y = 0)
      : op(op), byte(byte), x(x), y(y) {}

  uint8_t op;
  uint8_t byte;  // kByte
  uint32_t x;    // kSet: the set's index; kSplit, kJump: a target
  uint32_t y;    // kSplit: the other target
};

// Layout of the block: Header, `count` instructions, `sets` bitmaps of 32 bytes.
struct Header {
  uint32_t magic;
  uint32_t count;
  uint32_t sets;
  uint8_t anchoredStart;
  uint8_t anchoredEnd;
};

constexpr uint32_t kMagic = 0x53567278;  // "SVrx"
constexpr size_t kSetBytes = 32;

// One piece of an expression with its repetition: a byte, any byte, a set or
// a group (a sequence of atoms of its own).
struct Atom {
  enum Kind { kByteAtom, kAnyAtom, kSetAtom, kGroupAtom } kind;
  unsigned char byte = 0;
  uint32_t index = 0;  // the set, or the group
  unsigned min = 1;
  unsigned max = 1;  // or unbounded
};

struct Expression {
  std::vector<std::vector<Atom>> groups;  // group 0 is the whole expression
  std::vector<std::vector<unsigned char>> sets;
  bool anchoredStart = false;
  bool anchoredEnd = false;
};

// Reads a System V expression, keeping track of how many positions the
// matcher would have to follow once the counts are multiplied out.
class Parser {
 public:
  explicit Parser(const std::string& text) : in(text) {}

  // False for an expression the header calls malformed or unsupported.
  bool run(Expression& out) {
    ex = &out;
    ex->groups.assign(1, {});
    frames.assign(1, Frame());
    for (pos = 0; pos < in.size();) {
      if (!step()) return false;
    }
    if (frames.size() != 1) return false;
    return total(frames.back()) <= maxPositions;
  }

 private:
  struct Frame {
    uint32_t group = 0;
    unsigned long done = 0;  // positions of the atoms before the last one
    unsigned long last = 0;  // positions of the last atom; 0: nothing to repeat
    bool repeated = false;
  };

  static unsigned long total(const Frame& f) { return f.done + f.last; }

  void atom(Atom a, unsigned long positions) {
    Frame& f = frames.back();
    f.done += f.last;
    f.last = positions;
    f.repeated = false;
    ex->groups[f.group].push_back(a);
  }

  void literal(unsigned char c) {
    Atom a{Atom::kByteAtom};
    a.byte = c;
    atom(a, 1);
  }

  bool repeat(unsigned min, unsigned max, unsigned long factor) {
    Frame& f = frames.back();
    if (f.last == 0 || f.repeated) return false;
    f.last *= factor;
    f.repeated = true;
    Atom& a = ex->groups[f.group].back();
    a.min = min;
    a.max = max;
    return f.last <= maxPositions;
  }

  bool step() {
    const unsigned char c = in[pos++];
    switch (c) {
      case '\\':
        if (pos == in.size()) return false;
        literal(in[pos] == 'n' ? '\n' : in[pos]);
        ++pos;
        return true;
      case '.':
        atom(Atom{Atom::kAnyAtom}, 1);
        return true;
      case '[':
        return bracket();
      case '(':
        if (frames.size() > maxDepth) return false;
        frames.push_back(Frame());
        frames.back().group = static_cast<uint32_t>(ex->groups.size());
        ex->groups.emplace_back();
        return true;
      case ')':
        return closeGroup();
      case '*':
        if (frames.back().last == 0) {
          literal(c);
          return true;
        }
        return repeat(0, unbounded, 1);
      case '+':
        return repeat(1, unbounded, 1);
      case '{':
        return count();
      case '}':
        return false;
      case '^':
        if (pos == 1) {
          ex->anchoredStart = true;
          return true;
        }
        break;
      case '$':
        if (pos == in.size()) {
          ex->anchoredEnd = true;
          return true;
        }
        break;
      default:
        break;
    }
    literal(c);
    return true;
  }

  bool closeGroup() {
    if (frames.size() == 1) return false;
    const unsigned long inner = total(frames.back());
    const uint32_t group = frames.back().group;
    frames.pop_back();
    if (inner == 0 || inner > maxPositions) return false;
    // "(r)$n" hands the part matched by r to the caller of regex, which has
    // no place to receive it.
    if (pos + 1 < in.size() && in[pos] == '$' && in[pos + 1] >= '0' && in[pos + 1] <= '9')
      return false;
    Atom a{Atom::kGroupAtom};
    a.index = group;
    atom(a, inner);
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

  bool count() {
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
    const unsigned max = !range ? low : bounded ? high : unbounded;
    const unsigned factor = range ? (bounded ? high : low + 1) : low;
    return repeat(low, max, factor == 0 ? 1 : factor);
  }

  // Reads a set after its '['. A range is of byte values, whatever the locale.
  bool bracket() {
    std::vector<unsigned char> member(256, 0);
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
        for (unsigned b = lo; b <= hi; ++b) member[b] = 1;
      } else {
        member[lo] = 1;
      }
    }
    ++pos;
    // The subject ends at its NUL, so NUL is never a member.
    member[0] = 0;
    bool any = false;
    for (unsigned b = 1; b < 256; ++b) {
      if (negated) member[b] = !member[b];
      any = any || member[b];
    }
    if (!any) return false;
    std::vector<unsigned char> bits(kSetBytes, 0);
    for (unsigned b = 0; b < 256; ++b) {
      if (member[b]) bits[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
    }
    Atom a{Atom::kSetAtom};
    a.index = static_cast<uint32_t>(ex->sets.size());
    ex->sets.push_back(bits);
    atom(a, 1);
    return true;
  }

  const std::string& in;
  std::size_t pos = 0;
  Expression* ex = nullptr;
  std::vector<Frame> frames;
};

// Emits the program of an expression; repetitions are written out copy by
// copy, which the parser's position count keeps within bounds.
class Emitter {
 public:
  explicit Emitter(const Expression& ex) : ex(ex) {}

  std::vector<Inst> run() {
    group(0);
    add(Inst(kMatch));
    return code;
  }

 private:
  uint32_t here() const { return static_cast<uint32_t>(code.size()); }
  uint32_t add(Inst inst) {
    code.push_back(inst);
    return here() - 1;
  }

  void group(uint32_t index) {
    for (const Atom& a : ex.groups[index]) repeated(a);
  }

  void one(const Atom& a) {
    switch (a.kind) {
      case Atom::kByteAtom:
        add(Inst(kByte, a.byte));
        break;
      case Atom::kAnyAtom:
        add(Inst(kAny));
        break;
      case Atom::kSetAtom:
        add(Inst(kSet, 0, a.index));
        break;
      case Atom::kGroupAtom:
        group(a.index);
        break;
    }
  }

  void repeated(const Atom& a) {
    if (a.max == unbounded) {
      // r{m,}: m - 1 copies, then one that loops; r*: a loop that may be skipped.
      for (unsigned i = 1; i < a.min; ++i) one(a);
      if (a.min == 0) {
        const uint32_t split = add(Inst(kSplit));
        one(a);
        add(Inst(kJump, 0, split));
        code[split].x = split + 1;
        code[split].y = here();
      } else {
        const uint32_t loop = here();
        one(a);
        add(Inst(kSplit, 0, loop, here() + 1));
      }
      return;
    }
    for (unsigned i = 0; i < a.min; ++i) one(a);
    // r{m,u}: the copies after the m-th may each end the repetition.
    std::vector<uint32_t> exits;
    for (unsigned i = a.min; i < a.max; ++i) {
      exits.push_back(add(Inst(kSplit)));
      code[exits.back()].x = here();
      one(a);
    }
    for (uint32_t split : exits) code[split].y = here();
  }

  const Expression& ex;
  std::vector<Inst> code;
};

// Runs a program over a NUL-terminated subject, all candidate starts at once,
// and finds the leftmost start that matches and, for it, the longest match.
// Each subject byte costs at most one step per instruction, whatever the
// expression, so the time is linear in the subject's length.
class Matcher {
 public:
  Matcher(const Header& header, const Inst* code, const unsigned char* sets)
      : header(header), code(code), sets(sets) {}

  // False only when the working memory cannot be had.
  bool run(const unsigned char* subject) {
    const size_t n = header.count;
    current = static_cast<Thread*>(std::malloc(n * sizeof(Thread)));
    next = static_cast<Thread*>(std::malloc(n * sizeof(Thread)));
    // A closure pushes each instruction it visits once, and a split two more.
    stack = static_cast<uint32_t*>(std::malloc((2 * n + 1) * sizeof(uint32_t)));
    seen = static_cast<size_t*>(std::calloc(n, sizeof(size_t)));
    const bool ready = current && next && stack && seen;
    if (ready) search(subject);
    std::free(current);
    std::free(next);
    std::free(stack);
    std::free(seen);
    return ready;
  }

  bool found() const { return start != none; }
  size_t matchStart() const { return start; }
  size_t matchEnd() const { return end; }

 private:
  static constexpr size_t none = ~size_t(0);

  struct Thread {
    uint32_t pc;
    size_t start;
  };

  // The threads are kept in order of their start, so the first thread to reach
  // an instruction has the leftmost start that can get there; a later one could
  // only do the same from further right, and is dropped.
  void search(const unsigned char* subject) {
    const bool literalFirst = code[0].op == kByte;
    size_t count = 0;
    for (size_t pos = 0;; ++pos) {
      if (!found() && (!header.anchoredStart || pos == 0)) {
        if (count == 0 && literalFirst && pos > 0) {
          // Nothing is under way: go straight to the next possible start.
          const void* at = std::strchr(reinterpret_cast<const char*>(subject + pos), code[0].byte);
          if (at == nullptr) return;
          pos = static_cast<const unsigned char*>(at) - subject;
        }
        add(current, count, 0, pos, pos, subject);
      }
      const unsigned char c = subject[pos];
      if (c == 0) return;
      if (count == 0) {
        if (found() || header.anchoredStart) return;
        continue;
      }
      size_t kept = 0;
      for (size_t t = 0; t < count; ++t) {
        const Thread& thread = current[t];
        if (found() && thread.start > start) break;
        if (accepts(code[thread.pc], c))
          add(next, kept, thread.pc + 1, thread.start, pos + 1, subject);
      }
      std::swap(current, next);
      count = kept;
    }
  }

  bool accepts(const Inst& inst, unsigned char c) const {
    switch (inst.op) {
      case kByte:
        return inst.byte == c;
      case kAny:
        return true;
      case kSet:
        return (sets[inst.x * kSetBytes + c / 8] >> (c % 8)) & 1;
      default:
        return false;
    }
  }

  // Adds the thread at `pc` and every instruction it reaches without reading
  // a byte to the list for position `pos`; a match there is recorded.
  void add(Thread* list, size_t& count, uint32_t pc, size_t from, size_t pos,
           const unsigned char* subject) {
    // Position 0 is marked as 1, so a fresh (zeroed) mark never counts as seen.
    const size_t mark = pos + 1;
    size_t depth = 0;
    stack[depth++] = pc;
    while (depth > 0) {
      pc = stack[--depth];
      if (seen[pc] == mark) continue;
      seen[pc] = mark;
      const Inst& inst = code[pc];
      switch (inst.op) {
        case kJump:
          stack[depth++] = inst.x;
          break;
        case kSplit:
          stack[depth++] = inst.y;
          stack[depth++] = inst.x;
          break;
        case kMatch:
          if (header.anchoredEnd && subject[pos] != 0) break;
          if (!found() || from < start || (from == start && pos > end)) {
            start = from;
            end = pos;
          }
          break;
        default:
          list[count++] = Thread{pc, from};
          break;
      }
    }
  }

  const Header& header;
  const Inst* code;
  const unsigned char* sets;
  Thread* current = nullptr;
  Thread* next = nullptr;
  uint32_t* stack = nullptr;
  size_t* seen = nullptr;
  size_t start = none;
  size_t end = 0;
};

// The compiled block for `text`, or null (errno EINVAL) for an expression the
// header calls malformed.
char* compile(const std::string& text) {
  Expression ex;
  if (!Parser(text).run(ex)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::vector<Inst> code = Emitter(ex).run();
  Header header{kMagic, static_cast<uint32_t>(code.size()), static_cast<uint32_t>(ex.sets.size()),
                ex.anchoredStart, ex.anchoredEnd};
  const size_t size = sizeof header + code.size() * sizeof(Inst) + ex.sets.size() * kSetBytes;
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  char* at = block;
  std::memcpy(at, &header, sizeof header);
  at += sizeof header;
  std::memcpy(at, code.data(), code.size() * sizeof(Inst));
  at += code.size() * sizeof(Inst);
  for (const std::vector<unsigned char>& set : ex.sets) {
    std::memcpy(at, set.data(), kSetBytes);
    at += kSetBytes;
  }
  return block;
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
    return compile(joined);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
}

extern "C" char* regex(const char* compiled, const char* subject) {
  if (compiled == nullptr || subject == nullptr) return nullptr;
  const Header* header = reinterpret_cast<const Header*>(compiled);
  if (header->magic != kMagic) return nullptr;
  const Inst* code = reinterpret_cast<const Inst*>(compiled + sizeof(Header));
  const unsigned char* sets = reinterpret_cast<const unsigned char*>(code + header->count);
  Matcher matcher(*header, code, sets);
  if (!matcher.run(reinterpret_cast<const unsigned char*>(subject))) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!matcher.found()) return nullptr;
  __loc1 = const_cast<char*>(subject) + matcher.matchStart();
  return const_cast<char*>(subject) + matcher.matchEnd();
}

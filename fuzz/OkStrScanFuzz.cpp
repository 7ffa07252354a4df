// libFuzzer target: the scanning and token operations of OkStr over any bytes.
// Input: one byte for the delimiter, one for the set's length (it may hold NUL
// and reach the set's terminator), the set, then the string itself (NUL bytes
// included). Every search is checked against std::string's own at every
// position, and the token loops against what they must give back: `ptoken`
// pieces joined by the delimiter are the string, `token` and `tokenR` pieces
// hold no delimiter, come in string order and move the position every time.
// Any broken rule traps, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datastruct/OkStr.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::string text(const OkStr& s) { return std::string(s, s.length()); }

size_t orLength(size_t found, size_t length) { return found == std::string::npos ? length : found; }
size_t afterOrZero(size_t found) { return found == std::string::npos ? 0 : found + 1; }

void searches(const OkStr& s, const std::string& expected, char c, const char* set, unsigned nset,
              const std::string& members) {
  const size_t n = expected.size();
  const std::string one(1, c);
  for (unsigned p = 0; p <= n; ++p) {
    check(s.next(p, c) == orLength(expected.find(c, p), n));
    check(s.skip(p, c) == orLength(expected.find_first_not_of(one, p), n));
    check(s.next(p, set, nset) == orLength(expected.find_first_of(members, p), n));
    check(s.skip(p, set, nset) == orLength(expected.find_first_not_of(members, p), n));
    if (p == 0) {
      check(s.nextR(p, c) == 0 && s.skipR(p, c) == 0);
      check(s.nextR(p, set, nset) == 0 && s.skipR(p, set, nset) == 0);
      continue;
    }
    check(s.nextR(p, c) == afterOrZero(expected.rfind(c, p - 1)));
    check(s.skipR(p, c) == afterOrZero(expected.find_last_not_of(one, p - 1)));
    check(s.nextR(p, set, nset) == afterOrZero(expected.find_last_of(members, p - 1)));
    check(s.skipR(p, set, nset) == afterOrZero(expected.find_last_not_of(members, p - 1)));
  }
}

// A forward `token` loop as the client writes it: take a token, then go on
// while the position is inside the string.
void forwardTokens(const OkStr& s, const std::string& expected, const char* set, unsigned nset,
                   const std::string& members) {
  unsigned posn = 0;
  do {
    const unsigned before = posn;
    const std::string piece = text(s.token(posn, set, nset));
    check(piece.find_first_of(members) == std::string::npos);
    check(expected.compare(before, piece.size(), piece) == 0);
    check(posn > before || (before == expected.size() && posn == before));
    check(posn <= expected.size());
  } while (posn < s.length());
}

void backwardTokens(const OkStr& s, const std::string& expected, char c) {
  unsigned posn = s.length();
  while (posn > 0) {
    const unsigned before = posn;
    const std::string piece = text(s.tokenR(posn, c));
    check(piece.find(c) == std::string::npos);
    check(piece.size() <= before &&
          expected.compare(before - piece.size(), piece.size(), piece) == 0);
    check(posn < before);
  }
}

void splitTokens(const OkStr& s, const std::string& expected, char c) {
  std::string joined;
  unsigned posn = 0;
  for (bool first = true; posn <= s.length(); first = false) {
    if (!first) joined += c;
    joined += text(s.ptoken(posn, c));
  }
  check(posn == s.length() + 1);
  check(joined == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char c = static_cast<char>(data[0]);
  const size_t setLength = data[1] % 8;
  if (size < 2 + setLength) return 0;
  // The set keeps its terminator, so a count one past its bytes covers a NUL.
  const std::string setBytes(reinterpret_cast<const char*>(data + 2), setLength);
  // Every position is checked against a scan of its own, so the string is
  // kept short enough for many runs a second.
  const size_t length = size - 2 - setLength < 512 ? size - 2 - setLength : 512;
  const std::string expected(reinterpret_cast<const char*>(data + 2 + setLength), length);
  const OkStr s(expected.data(), static_cast<unsigned>(expected.size()));
  check(s.length() == expected.size());

  // Explicit counts, the NUL-terminated form, and a count that takes the
  // terminating NUL in as a member.
  const unsigned explicitCount = static_cast<unsigned>(setBytes.size());
  const unsigned withNul = explicitCount + 1;
  const std::string upToNul = setBytes.substr(0, setBytes.find('\0'));
  if (explicitCount != 0) searches(s, expected, c, setBytes.c_str(), explicitCount, setBytes);
  searches(s, expected, c, setBytes.c_str(), 0, upToNul);
  searches(s, expected, c, setBytes.c_str(), withNul, setBytes + '\0');

  forwardTokens(s, expected, setBytes.c_str(), withNul, setBytes + '\0');
  forwardTokens(s, expected, &c, 1, std::string(1, c));
  backwardTokens(s, expected, c);
  splitTokens(s, expected, c);
  return 0;
}

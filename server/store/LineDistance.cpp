#include "server/store/LineDistance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// A line of a text by its hash and place (a text has at most 10,239,999 bytes);
// lines are equal when both hash and bytes are.
struct Line {
  size_t hash;
  uint32_t start;
  uint32_t length;
};

class Lines {
 public:
  explicit Lines(std::string_view text) : text(text) {
    lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::hash<std::string_view> hasher;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string_view::npos ? text.size() : end + 1;
      lines.push_back({hasher(text.substr(at, end - at)), static_cast<uint32_t>(at),
                       static_cast<uint32_t>(end - at)});
      at = end;
    }
  }

  std::string_view text;
  std::vector<Line> lines;
};

bool sameLine(const Lines& a, size_t i, const Lines& b, size_t j) {
  const Line& left = a.lines[i];
  const Line& right = b.lines[j];
  return left.hash == right.hash && left.length == right.length &&
         a.text.compare(left.start, left.length, b.text.substr(right.start, right.length)) == 0;
}

// Lines one side holds more often than the other (by hash, which can only
// make the count smaller): none of them can be matched.
size_t unmatched(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::vector<size_t> left, right;
  left.reserve(a.size());
  right.reserve(b.size());
  for (const Line& line : a) left.push_back(line.hash);
  for (const Line& line : b) right.push_back(line.hash);
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  size_t common = 0;
  for (size_t i = 0, j = 0; i < left.size() && j < right.size();) {
    if (left[i] < right[j]) {
      ++i;
    } else if (right[j] < left[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return left.size() + right.size() - 2 * common;
}

}  // namespace

LineDistance lineDistance(std::string_view before, std::string_view after, size_t maxSteps) {
  Lines left(before);
  Lines right(after);
  size_t head = 0;
  while (head < left.lines.size() && head < right.lines.size() && sameLine(left, head, right, head))
    ++head;
  size_t tail = 0;
  while (tail < left.lines.size() - head && tail < right.lines.size() - head &&
         sameLine(left, left.lines.size() - 1 - tail, right, right.lines.size() - 1 - tail))
    ++tail;
  // Only the lines between the common head and tail are searched.
  std::vector<Line>& a = left.lines;
  std::vector<Line>& b = right.lines;
  a.erase(a.end() - static_cast<long>(tail), a.end());
  a.erase(a.begin(), a.begin() + static_cast<long>(head));
  b.erase(b.end() - static_cast<long>(tail), b.end());
  b.erase(b.begin(), b.begin() + static_cast<long>(head));
  const long n = static_cast<long>(a.size());
  const long m = static_cast<long>(b.size());
  if (n == 0 || m == 0) return {true, static_cast<size_t>(n + m)};

  // Round d visits d + 1 diagonals, so the steps allow no more rounds than this.
  const long rounds =
      std::min(n + m, static_cast<long>(std::sqrt(2.0 * static_cast<double>(maxSteps))) + 1);
  // v[rounds + 1 + k]: how far along x the furthest path on diagonal k reaches.
  std::vector<long> v(static_cast<size_t>(2 * rounds + 3), 0);
  auto at = [&](long k) -> long& { return v[static_cast<size_t>(rounds + 1 + k)]; };
  size_t steps = 0;
  for (long d = 0; d <= rounds; ++d) {
    for (long k = -d; k <= d; k += 2) {
      ++steps;
      long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      long y = x - k;
      while (x < n && y < m &&
             sameLine(left, static_cast<size_t>(x), right, static_cast<size_t>(y))) {
        ++x;
        ++y;
        ++steps;
      }
      at(k) = x;
      if (x >= n && y >= m) return {true, static_cast<size_t>(d)};
      if (steps > maxSteps) return {false, std::max(static_cast<size_t>(d), unmatched(a, b))};
    }
  }
  return {false, std::max(static_cast<size_t>(rounds) + 1, unmatched(a, b))};
}

#include "server/commands/WireRequest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view contentKey = "content";

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool validKey(std::string_view key) {
  if (key.empty() || key.size() > WireRequest::maxKeyLength) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool validCommand(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace

bool WireRequest::fail(std::string why) {
  keys.clear();
  contentBytes = std::string_view();
  contentGiven = false;
  failure = std::move(why);
  return false;
}

bool WireRequest::parse(const char* data, size_t length) {
  keys.clear();
  contentBytes = std::string_view();
  contentGiven = false;
  failure.clear();
  if (data == nullptr || length == 0) return fail("empty request body");
  std::string_view body(data, length);

  size_t at = 0;
  for (;;) {
    size_t equals = body.find('=', at);
    size_t ampersand = body.find('&', at);
    if (equals == std::string_view::npos || ampersand < equals)
      return fail("a key without '=' in the request body");
    std::string_view key = body.substr(at, equals - at);
    if (!validKey(key)) return fail("a malformed key in the request body");
    if (keys.empty() && key != "cmd") return fail("the request body does not begin with cmd=");
    if (has(key) || (key == contentKey && contentGiven))
      return fail("key '" + std::string(key) + "' given twice");

    if (key == contentKey) {
      std::string_view rest = body.substr(equals + 1);
      if (endsWith(rest, lineEnd)) rest.remove_suffix(lineEnd.size());
      if (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
      contentBytes = rest;
      contentGiven = true;
      break;
    }
    if (keys.size() == maxKeys) return fail("too many keys in the request body");

    size_t end = ampersand == std::string_view::npos ? body.size() : ampersand;
    std::string_view value = body.substr(equals + 1, end - equals - 1);
    bool last = end == body.size() || body.compare(end + 1, contentKey.size() + 1, "content=") == 0;
    if (last && endsWith(value, lineEnd)) value.remove_suffix(lineEnd.size());
    keys.emplace_back(key, value);
    if (end == body.size()) break;
    at = end + 1;
  }
  if (keys.empty()) return fail("the request body does not begin with cmd=");
  if (!validCommand(keys.front().second)) return fail("a malformed command name");
  return true;
}

bool WireRequest::has(std::string_view key) const {
  for (const auto& pair : keys) {
    if (pair.first == key) return true;
  }
  return false;
}

std::string_view WireRequest::value(std::string_view key) const {
  for (const auto& pair : keys) {
    if (pair.first == key) return pair.second;
  }
  return std::string_view();
}

bool contentLength(const char* text, unsigned long long& length) {
  length = 0;
  if (text == nullptr || *text == '\0') return false;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
  }
  errno = 0;
  unsigned long long value = strtoull(text, nullptr, 10);
  length = errno == ERANGE ? ULLONG_MAX : value;
  return true;
}

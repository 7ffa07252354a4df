// One command body taken apart by the wire grammar: "cmd=" and the command,
// then keys in order, split at "&" and the first "="; values are raw bytes,
// never decoded. "content" is the last key and runs to the end of the body,
// less the CR LF and the zero byte the client puts behind it; a CR LF behind
// the last other value is not part of that value. parse() takes (buffer,
// length) and returns false for a body outside the grammar, with the reason in
// error(); the failure sticks until the next parse(). Values are views into the
// caller's buffer, which must outlive the request. At most maxKeys keys.
#ifndef ZV_SERVER_WIREREQUEST_H
#define ZV_SERVER_WIREREQUEST_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class WireRequest {
 public:
  static constexpr size_t maxKeys = 32;
  static constexpr size_t maxKeyLength = 32;

  bool parse(const char* data, size_t length);

  bool ok() const { return failure.empty() && !keys.empty(); }
  const std::string& error() const { return failure; }

  // The value of "cmd" ("" after a failed parse).
  std::string_view command() const { return ok() ? keys.front().second : std::string_view(); }
  bool has(std::string_view key) const;
  // The value of `key`; "" when it is absent.
  std::string_view value(std::string_view key) const;
  bool hasContent() const { return contentGiven; }
  std::string_view content() const { return contentBytes; }
  // Keys other than content, in body order, "cmd" first.
  const std::vector<std::pair<std::string_view, std::string_view>>& pairs() const { return keys; }

 private:
  bool fail(std::string why);

  std::vector<std::pair<std::string_view, std::string_view>> keys;
  std::string_view contentBytes;
  bool contentGiven = false;
  std::string failure;
};

// The length the web server declares for the body (CONTENT_LENGTH): false,
// with `length` 0, when it is missing or not decimal digits alone. A length
// beyond what `length` holds comes out as its largest value.
bool contentLength(const char* text, unsigned long long& length);

#endif

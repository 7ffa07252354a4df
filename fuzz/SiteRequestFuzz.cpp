// libFuzzer target: what the site server reads from a request, fed any bytes.
// The body parser must fail cleanly or hand out keys and values that lie in
// the body; every name it passes on to the site (document URLs, references in
// a page) must come out site-relative: no "..", no leading "/", no control
// byte or backslash, within the length limit. Any broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "server/html/HtmlLinks.h"
#include "server/store/SitePath.h"
#include "server/commands/WireRequest.h"

namespace {

const std::vector<std::string> hosts = {"127.0.0.1:8080", "srv"};

bool inside(std::string_view part, const char* data, size_t size) {
  return part.empty() || (part.data() >= data && part.data() + part.size() <= data + size);
}

void checkRelative(const std::string& path) {
  check(path.size() <= SitePath::maxLength);
  check(path.empty() || (path.front() != '/' && path.back() != '/'));
  check(path.find("//") == std::string::npos);
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f && c != '\\');
  }
  std::string segments = "/" + path + "/";
  check(segments.find("/../") == std::string::npos && segments.find("/./") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  WireRequest request;
  if (request.parse(data, size)) {
    check(!request.command().empty() && request.pairs().front().first == "cmd");
    check(request.pairs().size() <= WireRequest::maxKeys);
    check(inside(request.content(), data, size));
    for (const auto& [key, value] : request.pairs()) {
      check(!key.empty() && key.size() <= WireRequest::maxKeyLength);
      check(inside(key, data, size) && inside(value, data, size));
      check(value.find('&') == std::string_view::npos);
      SitePath path;
      std::string why;
      if (SitePath::parse(value, hosts, path, why)) {
        checkRelative(path.relative());
      } else {
        check(!why.empty());
      }
    }
  } else {
    check(!request.error().empty() && request.pairs().empty());
  }

  std::string target;
  std::string_view text(data, size);
  if (localReference(text, "sub/", hosts, target)) checkRelative(target);
  withinNesting(text);
  return 0;
}

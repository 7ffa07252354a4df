// libFuzzer target: the transport's URL parser fed any text. A URL it accepts
// must be safe to put on the wire: a host, a port in range, a target that
// starts with "/", and no space or control character in the Host field or the
// target. Any broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "transport/HytUrl.h"

namespace {

bool isPrintable(const std::string& text) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HytUrl url;
  if (!url.parse(text.c_str())) {
    check(url.reason()[0] != '\0');
    return 0;
  }
  check(!url.host().empty());
  check(url.port() >= 1 && url.port() <= 65535);
  check(!url.target().empty() && url.target()[0] == '/');
  check(url.target().find('#') == std::string::npos);
  check(isPrintable(url.target()) && isPrintable(url.hostField()));
  check(url.hostField().find(url.host()) != std::string::npos);
  check(url.hostField().find('@') == std::string::npos);
  return 0;
}

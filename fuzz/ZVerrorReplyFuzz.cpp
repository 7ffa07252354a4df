// libFuzzer target: a server's reply as the client reads it for an error.
// An operation runs against a canned request (a derived client's processUrl
// hands the fuzz input over as the reply body and checks it as the request
// engine does), then ZVerrno hands the message over. Any broken invariant
// traps, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/CannedClient.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  CannedClient client;
  client.data = data;
  client.size = size;
  client.set("srv", nullptr, nullptr, nullptr, nullptr, nullptr);
  int result = client.getTreeData(nullptr);
  check(result == 0 || result == -1);

  // The tag counts up to the reply's first NUL byte, wherever it stands.
  const OkStr& reply = client.replyBody();
  check(reply.length() == size);
  bool tagged = std::strstr(reply, "ZV_ERROR:") != nullptr;
  check((result == -1) == (size == 0 || tagged));
  if (result == 0) check(client.ZVerrno(nullptr) == 0);
  check(ZVerrorDescription(client.ZVerrno(nullptr)) != nullptr);

  // The message is one line of the reply, handed over once.
  char* text = nullptr;
  client.ZVerrno(&text);
  if (text != nullptr) {
    check(tagged && std::strpbrk(text, "\r\n") == nullptr && text[0] != '\0');
    std::free(text);
    text = nullptr;
    client.ZVerrno(&text);
    check(text == nullptr);
  }
  return 0;
}

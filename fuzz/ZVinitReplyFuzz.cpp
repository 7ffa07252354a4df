// libFuzzer target: the reply of the init command as the client stores it.
// init runs twice on one client against canned requests (a derived client's
// processUrl hands the two halves of the fuzz input over as reply bodies), so
// stored values are replaced as well as set. Any broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/CannedClient.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Every stored value is one line of the reply.
bool isOneLine(const char* text) { return std::strchr(text, '\n') == nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  CannedClient client;
  size_t half = size / 2;
  const uint8_t* pieces[] = {data, data + half};
  const size_t sizes[] = {half, size - half};
  for (int i = 0; i < 2; ++i) {
    client.data = pieces[i];
    client.size = sizes[i];
    int result = client.init("site", "srv", nullptr, "user", nullptr, nullptr, nullptr);
    check(result == 0 || result == -1);
    // A failed request fails init even when the reply named no error number.
    if (result == 0) check(client.ZVerrno(nullptr) == 0);
    if (result == 0) check(client.siteHomePages()[0] != '\0');
    check(isOneLine(client.siteBaseUrl()));
    check(isOneLine(client.siteInitLine2()));
    check(isOneLine(client.siteInitLine3()));
    check(isOneLine(client.siteHomePages()));
  }
  return 0;
}

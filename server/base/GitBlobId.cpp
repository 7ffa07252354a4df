/*
 * Hashes content the way git hashes a blob, through SHA-1 functions looked up in libmd on the
 * first call. When the load fails, the function returns the table's failure text.
 */
#include "server/base/GitBlobId.h"

#include <sha1.h>

#include "server/base/LazyLibrary.h"

namespace {

#define ZV_MD_FUNCTIONS(X) \
  X(SHA1Init)              \
  X(SHA1Update)            \
  X(SHA1End)

ZV_LAZY_LIBRARY(Md, md, ZV_MD_FUNCTIONS, ZV_MD_SONAME, "libmd")

}  // namespace

bool gitBlobId(std::string_view content, std::string& id, std::string& why) {
  const Md& m = md();
  if (!m.failure.empty()) {
    why = m.failure;
    return false;
  }
  SHA1_CTX context;
  m.SHA1Init(&context);
  // For five bytes the header is "blob 5", which is seven bytes once its NUL is counted.
  std::string header = "blob " + std::to_string(content.size());
  // The header's terminating NUL is hashed too.
  m.SHA1Update(&context, reinterpret_cast<const uint8_t*>(header.c_str()), header.size() + 1);
  m.SHA1Update(&context, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  char hex[SHA1_DIGEST_STRING_LENGTH];
  m.SHA1End(&context, hex);
  id = hex;
  return true;
}

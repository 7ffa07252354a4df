#include "server/base/GitBlobId.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t blockBytes = 64;

uint32_t rotate(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// SHA-1 (FIPS 180-4) over a stream of bytes.
class Sha1 {
 public:
  void add(const unsigned char* bytes, size_t count) {
    total += count;
    while (count > 0) {
      size_t take = blockBytes - filled < count ? blockBytes - filled : count;
      memcpy(block + filled, bytes, take);
      filled += take;
      bytes += take;
      count -= take;
      if (filled == blockBytes) {
        compress();
        filled = 0;
      }
    }
  }

  std::string hex() {
    uint64_t bits = total * 8;
    unsigned char pad = 0x80;
    add(&pad, 1);
    pad = 0;
    while (filled != blockBytes - 8) add(&pad, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(length, sizeof length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t word : state) {
      for (int shift = 28; shift >= 0; shift -= 4) text += digits[(word >> shift) & 0xf];
    }
    return text;
  }

 private:
  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(block[4 * i]) << 24 |
             static_cast<uint32_t>(block[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      uint32_t next = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }

  uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  unsigned char block[blockBytes] = {};
  size_t filled = 0;
  uint64_t total = 0;
};

}  // namespace

std::string gitBlobId(std::string_view content) {
  std::string header = "blob " + std::to_string(content.size());
  Sha1 sha1;
  // The header's terminating NUL is hashed too.
  sha1.add(reinterpret_cast<const unsigned char*>(header.c_str()), header.size() + 1);
  sha1.add(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return sha1.hex();
}

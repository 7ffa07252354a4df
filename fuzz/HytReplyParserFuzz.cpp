// libFuzzer target: the reply parser fed hostile replies in pieces of every
// size, decoding into buffers of every size, in place or not. Any broken
// invariant traps, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "transport/HytReplyParser.h"

namespace {

bool ended(HytReplyParser::State state) {
  return state == HytReplyParser::Done || state == HytReplyParser::Failed;
}

void checkState(const HytReplyParser& parser, HytReplyParser::State before) {
  // Done and Failed must never change once reached.
  if (ended(before)) check(parser.state() == before);
  // An error text is present exactly when the state is Failed.
  check((parser.state() == HytReplyParser::Failed) == (parser.error()[0] != '\0'));
  // A negative content length skips the bound check, as it does while the head is still being
  // read.
  if (parser.contentLength() >= 0 && parser.state() != HytReplyParser::InHead) {
    check(parser.delivered() <= parser.contentLength());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first three bytes set the run. Bit 0 picks a HEAD request and bit 1 in-place decoding.
  // Bits 2 and 3 scale piece and room. For example, data[1] = 5 with bit 2 clear gives pieces of 1
  // + 5 * 97 = 486 bytes.
  if (size < 3) return 0;
  const bool headRequest = data[0] & 1;
  const bool inPlace = data[0] & 2;
  const size_t piece = 1 + (data[1] % 64) * (data[0] & 4 ? 1 : 97);
  const size_t room = 1 + data[2] % 32 * (data[0] & 8 ? 1 : 301);
  data += 3;
  size -= 3;

  auto parser = std::make_unique<HytReplyParser>(headRequest);
  std::vector<char> input(data, data + size);
  std::vector<char> out(room);
  size_t at = 0;
  while (at < size && !ended(parser->state())) {
    size_t length = size - at < piece ? size - at : piece;
    char* chunk = input.data() + at;
    HytReplyParser::State before = parser->state();
    size_t used = 0;
    if (before == HytReplyParser::InHead) {
      used = parser->parseHead(chunk, length);
      check(used <= length);
      // A head still unfinished must have consumed its whole piece.
      if (parser->state() == HytReplyParser::InHead) check(used == length);
    }
    while (used < length && parser->state() == HytReplyParser::InBody) {
      size_t produced = 0;
      // In place, the parser decodes over the very bytes it is reading.
      char* target = inPlace ? chunk + used : out.data();
      size_t took = parser->parseBody(chunk + used, length - used, target, room, produced);
      check(took <= length - used);
      check(produced <= room && produced <= took);
      // Inside the body, stopping short of the input is allowed only when the output buffer is
      // full.
      if (parser->state() == HytReplyParser::InBody && took < length - used) {
        check(produced == room);
      }
      // Without progress the inner loop would spin forever.
      if (took == 0 && produced == 0) break;
      used += took;
    }
    checkState(*parser, before);
    // Skipping the whole piece when nothing was used keeps the outer loop moving.
    at += used == 0 ? length : used;
  }
  HytReplyParser::State before = parser->state();
  // The end of input must settle the parser, whatever state it was in.
  parser->endOfInput();
  check(ended(parser->state()));
  checkState(*parser, before);
  return 0;
}

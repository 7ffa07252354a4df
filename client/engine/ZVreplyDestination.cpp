// The three destinations of a reply body.
#include "client/engine/ZVreplyDestination.h"

#include <cstring>

#include "client/ZVclient.h"

// The reply is cut to what arrived only by trim(), so finish() or interrupt() must follow the last
// take().
ZVmemoryReply::ZVmemoryReply(ZVclient& client, OkStr& reply, char* chunk,
                             unsigned long long announced)
    : client(client), reply(reply), chunk(chunk), received(0) {
  // An announced length sizes the reply once, and take() copies chunks into it in place while they
  // fit.
  if (announced > 0) reply = OkStr(static_cast<unsigned>(announced));
}

char* ZVmemoryReply::space(unsigned& room) {
  room = chunkSize;
  return chunk;
}

ZVreplyDestination::Outcome ZVmemoryReply::take(unsigned count) {
  if (received + count <= reply.length()) {
    std::memcpy(&reply[received], chunk, count);
  } else {
    // More arrived than announced: with 100 announced, 60 received and a 50-byte chunk, 110
    // exceeds 100, so the reply is cut to 60 and the chunk appended.
    reply.resize(received);
    reply.append(chunk, count);
  }
  received += count;
  return taken;
}

void ZVmemoryReply::trim() {
  if (reply.length() > received) reply.resize(received);
}

ZVreplyDestination::Outcome ZVmemoryReply::finish() {
  trim();
  // An empty body is reported before chkErr can judge it.
  if (reply.length() == 0) return empty;
  return client.chkErr() == 0 ? taken : refused;
}

void ZVmemoryReply::interrupt() { trim(); }

char* ZVfileReply::space(unsigned& room) {
  room = chunkSize;
  return chunk;
}

ZVreplyDestination::Outcome ZVfileReply::take(unsigned count) {
  // The file is opened at the first chunk, so an empty body never creates it, and the prefix comes
  // first.
  if (!file.isOpen()) {
    if (file.open(path) != 0) return unwritable;
    if (prefix != nullptr && prefix[0] != '\0' && file.write(prefix, std::strlen(prefix)) != 0) {
      return unwritable;
    }
  }
  return file.write(chunk, count) == 0 ? taken : unwritable;
}

ZVreplyDestination::Outcome ZVfileReply::finish() {
  if (!file.isOpen()) return empty;
  return file.commit() == 0 ? taken : unwritable;
}

char* ZVfirstChunkCheck::space(unsigned& room) {
  if (passed) return next.space(room);
  // Each read fills the rest of the chunk: with 3000 collected, room is 5191 at chunk + 3000.
  room = chunkSize - collected;
  return chunk + collected;
}

ZVreplyDestination::Outcome ZVfirstChunkCheck::check() {
  reply = OkStr(chunk, collected);
  if (client.chkErr() == -1) return refused;
  passed = true;
  // next writes from its own chunk pointer, so it must share this buffer.
  return next.take(collected);
}

ZVreplyDestination::Outcome ZVfirstChunkCheck::take(unsigned count) {
  if (passed) return next.take(count);
  collected += count;
  return collected == chunkSize ? check() : taken;
}

ZVreplyDestination::Outcome ZVfirstChunkCheck::finish() {
  if (!passed) {
    if (collected == 0) return empty;
    // The body ended before the chunk filled, so the partial chunk is judged instead.
    Outcome checked = check();
    if (checked != taken) return checked;
  }
  // An error number that a chkErr or asynchMode override left although the
  // reply passed keeps the user's file as it was, too.
  if (client.ZVerrno(nullptr) != 0) return refused;
  return next.finish();
}

void ZVfirstChunkCheck::interrupt() {
  if (!passed) reply = OkStr(chunk, collected);
  next.interrupt();
}

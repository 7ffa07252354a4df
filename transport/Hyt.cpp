/*
 * Builds an HTTP/1.1 request head from a URL, a method and request attributes, resolves the host,
 * and hands the head, the addresses and, for https, the shared TLS context to a new HytHttpStream
 * that carries the exchange. Open checks method, URL and attributes before any name lookup, and
 * refusals leave their reason in the failure text with ioState at HytIoFailed. A process-wide
 * default User-Agent, set by HytVaInit and cleared by the last HytEnd, is read under the same
 * mutex for requests whose attributes give none.
 */
#include "transport/Hyt.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "transport/HytHttpStream.h"
#include "transport/HytTls.h"
#include "transport/HytUrl.h"

namespace {

std::mutex initLock;
// Counts HytVaInit calls not yet matched by HytEnd; the agent is forgotten only when it drops to
// zero.
int initUsers = 0;
char defaultAgent[256] = "";

std::string agentForRequests() {
  // Copied under the lock so a concurrent HytVaInit or HytEnd cannot change the text while it is
  // read.
  std::lock_guard<std::mutex> guard(initLock);
  return defaultAgent;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The '\0' test is needed because strchr also finds the terminator, which would otherwise make
  // the null byte count as a token character.
  return c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Field values may hold tabs and any byte from space upwards except DEL; a
// line end in a value would let it add fields or a whole request.
bool isFieldValue(const char* value) {
  for (const char* c = value; *c; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if ((byte < ' ' && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// Appends the request fields taken from `attrs`; returns null, or why an
// attribute cannot be sent.
const char* addFields(std::string& head, HytAttrs* attrs, long long& bodyLength) {
  static const struct {
    HytAttrTags tag;
    const char* name;
  } textFields[] = {{HytUserAgent, "User-Agent"},
                    {HytAccept, "Accept"},
                    {HytAuthorization, "Authorization"},
                    {HytContentType, "Content-Type"}};
  for (const auto& field : textFields) {
    char* value = nullptr;
    std::string text;
    // FindHeader hands back a strdup copy, freed here once taken. An attribute stored as a number
    // fails this text lookup and is treated as missing.
    if (attrs && attrs->FindHeader(field.tag, value) == 0) {
      text = value;
      free(value);
    } else if (field.tag == HytUserAgent) {
      text = agentForRequests();
      // With no agent set through HytVaInit, the request carries no User-Agent field at all.
      if (text.empty()) continue;
    } else {
      continue;
    }
    if (!isFieldValue(text.c_str())) return field.name;
    head += field.name;
    head += ": ";
    head += text;
    head += "\r\n";
  }
  bodyLength = -1;
  long length = 0;
  char* text = nullptr;
  // Only the number form sets a length: 5 adds "Content-Length: 5" and sets bodyLength to 5.
  // Absent, bodyLength stays -1. A negative number or a text form is refused by name.
  if (attrs && attrs->FindHeader(HytContentLength, length) == 0) {
    if (length < 0) return "Content-Length";
    bodyLength = length;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  } else if (attrs && attrs->FindHeader(HytContentLength, text) == 0) {
    free(text);
    return "Content-Length";
  }
  // Every head asks the server to close after the reply, and the blank line ends the head.
  head += "Connection: close\r\n\r\n";
  return nullptr;
}

}  // namespace

Hyt::Hyt() : ioState(HytIoReady), ioStream(nullptr), ioBuffer(nullptr), tls(nullptr) {
  failure[0] = '\0';
}

Hyt::~Hyt() {
  closeExchange();
  delete tls;
}

void Hyt::setCaFile(const char* path) { caFile = path ? path : ""; }

int Hyt::refuse(const char* what, const char* detail) {
  snprintf(failure, sizeof failure, "%s: %s", what, detail);
  ioState = HytIoFailed;
  return -1;
}

int Hyt::Open(const char* url, HytAttrs* attrs, const char* method, int flags) {
  // Any previous exchange and its reason are dropped first, so a refusal below never leaves an old
  // stream or text behind.
  closeExchange();
  failure[0] = '\0';
  ioState = HytIoReady;
  if (flags != 0) return refuse("open", "unsupported flags");
  size_t methodLength = method ? strlen(method) : 0;
  // Accepts 1 to 32 token characters: "GET" passes, while "" or "GE T" gives "bad method: not a
  // method name".
  if (methodLength == 0 || methodLength > 32) return refuse("bad method", "not a method name");
  for (size_t i = 0; i < methodLength; ++i) {
    if (!isTokenChar(method[i])) return refuse("bad method", "not a method name");
  }
  try {
    HytUrl target;
    if (!target.parse(url)) return refuse("bad URL", target.reason());
    std::string head = std::string(method) + " " + target.target() +
                       " HTTP/1.1\r\nHost: " + target.hostField() + "\r\n";
    long long bodyLength = -1;
    if (const char* bad = addFields(head, attrs, bodyLength)) {
      return refuse("bad request attribute", bad);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // For a literal, AI_NUMERICHOST keeps getaddrinfo from any name lookup. AI_NUMERICSERV fits
    // because the service is always the decimal port.
    hints.ai_flags = AI_NUMERICSERV | (target.isLiteral() ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    int rc =
        getaddrinfo(target.host().c_str(), std::to_string(target.port()).c_str(), &hints, &found);
    if (rc != 0) {
      std::string what = "resolve " + target.host();
      return refuse(what.c_str(), rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    }
    ssl_ctx_st* tlsContext = nullptr;
    if (target.secure()) {
      if (!tls) tls = new HytTlsContext;
      std::string why;
      // The early return skips the later freeaddrinfo, so the list is released here. The reason is
      // copied as given, without refuse's prefix.
      if (!tls->prepare(caFile, why)) {
        freeaddrinfo(found);
        snprintf(failure, sizeof failure, "%s", why.c_str());
        ioState = HytIoFailed;
        return -1;
      }
      tlsContext = tls->handle();
    }
    // If the buffer or the stream cannot be made, closeExchange frees whatever part was made.
    ioBuffer = static_cast<char*>(malloc(HytHttpStream::bufferSize));
    HytHttpStream* stream =
        ioBuffer ? new (std::nothrow) HytHttpStream(
                       std::move(head), bodyLength, strcmp(method, "HEAD") == 0, ioBuffer, failure,
                       sizeof failure, tlsContext, target.host(), target.isLiteral())
                 : nullptr;
    if (!stream) {
      freeaddrinfo(found);
      closeExchange();
      return refuse("open", strerror(ENOMEM));
    }
    ioStream = stream;
    // The address list is freed right after start returns, so start must have taken all it needs
    // from it.
    bool made = stream->start(found);
    freeaddrinfo(found);
    if (!made) {
      closeExchange();
      ioState = HytIoFailed;
      return -1;
    }
    ioState = stream->ioState;
    return ioState == HytIoInProgress ? -1 : 0;
  } catch (const std::bad_alloc&) {
    closeExchange();
    return refuse("open", strerror(ENOMEM));
  }
}

HytFdEntry* Hyt::getFdSelectOn() const {
  // One entry for the stream's socket plus the end marker; without a stream the list holds only
  // the marker.
  int count = ioStream ? 2 : 1;
  HytFdEntry* list = new (std::nothrow) HytFdEntry[count];
  if (!list) return nullptr;
  if (ioStream) ioStream->selectOn(list[0]);
  list[count - 1].fd = HytFdEnd;
  list[count - 1].kind = HytFdNoWait;
  return list;
}

char* HytBasicAuth(const char* user, const char* password) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!user) user = "";
  if (!password) password = "";
  size_t userLength = strlen(user);
  size_t length = userLength + 1 + strlen(password);
  // Base64 turns each 3 input bytes, padded, into 4 characters. For user "a" and no password, the
  // text is "a:", 2 bytes, so the buffer is 6+4*((2+2)/3)+1 = 11: "Basic " plus "YTo=" plus the
  // terminator.
  char* text = new (std::nothrow) char[6 + 4 * ((length + 2) / 3) + 1];
  if (!text) return nullptr;
  // Reads user, ':' and password as one sequence, so "user:password" is never built.
  auto byteAt = [&](size_t i) -> unsigned {
    if (i < userLength) return static_cast<unsigned char>(user[i]);
    if (i == userLength) return ':';
    return static_cast<unsigned char>(password[i - userLength - 1]);
  };
  memcpy(text, "Basic ", 6);
  char* out = text + 6;
  for (size_t i = 0; i < length; i += 3) {
    unsigned b0 = byteAt(i);
    unsigned b1 = i + 1 < length ? byteAt(i + 1) : 0;
    unsigned b2 = i + 2 < length ? byteAt(i + 2) : 0;
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = i + 1 < length ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    *out++ = i + 2 < length ? alphabet[b2 & 63] : '=';
  }
  *out = '\0';
  return text;
}

int HytVaInit(int option, ...) {
  std::lock_guard<std::mutex> guard(initLock);
  // Counted before the options are checked, so a call returning -1 still needs its HytEnd.
  ++initUsers;
  va_list args;
  va_start(args, option);
  int result = 0;
  while (option != HytInitEnd) {
    if (option != HytInitAgent) {
      result = -1;
      break;
    }
    const char* agent = va_arg(args, const char*);
    snprintf(defaultAgent, sizeof defaultAgent, "%s", agent ? agent : "");
    option = va_arg(args, int);
  }
  va_end(args);
  return result;
}

void HytEnd() {
  std::lock_guard<std::mutex> guard(initLock);
  // The test on initUsers keeps an unmatched HytEnd from driving the count below zero.
  if (initUsers > 0 && --initUsers == 0) defaultAgent[0] = '\0';
}

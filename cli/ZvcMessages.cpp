#include "cli/ZvcMessages.h"

#include <cstdlib>

#include "client/ZVclient.h"

namespace {

bool isLibraryNumber(int number) {
  switch (number) {
    case ZVerrWorkArea:
    case ZVerrHttpStatus:
    case ZVerrConnect:
    case ZVerrWait:
    case ZVerrReply:
    case ZVerrSend:
    case ZVerrCancelled:
    case ZVerrTransport:
    case ZVerrArgument:
      return true;
    default:
      return false;
  }
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return nullptr;
  }
}

bool startsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The library's sentences for 111 and 112 each name two causes; the
// transport's text, when there is one, says which it was. A refused
// connection only shows while the request goes out, so it comes as 112.
std::string sentenceFor(const ZvcFailure& failure) {
  const std::string& why = failure.transport;
  bool exchangeFailed = failure.number == ZVerrSend || failure.number == ZVerrReply;
  if (exchangeFailed && (startsWith(why, "connect to ") || startsWith(why, "socket: ")))
    return ZVerrorDescription(ZVerrConnect);
  if (exchangeFailed && !why.empty())
    return failure.number == ZVerrSend ? "the request could not be sent"
                                       : "the reply could not be read";
  if (failure.number == ZVerrReply && startsWith(failure.message, "reply larger than"))
    return "the reply is larger than zvc takes (--max-size)";
  return ZVerrorDescription(failure.number);
}

// Length of the well-formed UTF-8 sequence at `at` that encodes neither a C1
// control nor a surrogate, 0 when there is none.
size_t utf8Length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length;
  unsigned long code;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = code << 6 | (next & 0x3f);
  }
  const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool usable = code >= smallest[length] && code <= 0x10ffff &&
                !(code >= 0xd800 && code <= 0xdfff) && !(code >= 0x80 && code <= 0x9f);
  return usable ? length : 0;
}

std::string httpDetail(int status) {
  std::string detail = "HTTP status " + std::to_string(status);
  if (const char* phrase = reasonPhrase(status)) detail += std::string(" (") + phrase + ")";
  return detail;
}

}  // namespace

ZvcFailure takeFailure(ZVclient& client) {
  ZvcFailure failure;
  char* text = nullptr;
  failure.number = client.ZVerrno(&text);
  if (text != nullptr) {
    failure.message = text;
    std::free(text);
  }
  failure.httpStatus = client.statusCode();
  failure.transport = client.transportFailure();
  return failure;
}

std::string describeFailure(const ZvcFailure& failure) {
  std::string number = " (error " + std::to_string(failure.number) + ")";
  if (!isLibraryNumber(failure.number)) {
    std::string sentence = "the server refused it";
    if (!failure.message.empty())
      return sentence + ": " + printableExcerpt(failure.message) + number;
    if (failure.number == 0) return sentence + " without giving a number or a reason";
    return sentence + number;
  }
  std::string detail;
  switch (failure.number) {
    case ZVerrHttpStatus:
      detail = httpDetail(failure.httpStatus);
      break;
    case ZVerrConnect:
    case ZVerrWait:
    case ZVerrReply:
    case ZVerrSend:
    case ZVerrTransport:
      detail = !failure.message.empty() ? failure.message : failure.transport;
      break;
    default:
      break;
  }
  std::string sentence = sentenceFor(failure);
  if (!detail.empty()) sentence += ": " + printableExcerpt(detail);
  return sentence + number;
}

std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      shown += (byte < 0x20 && byte != '\t') || byte == 0x7f ? '?' : static_cast<char>(byte);
      ++at;
    } else if (size_t length = utf8Length(text, at)) {
      shown.append(text, at, length);
      at += length;
    } else {
      shown += '?';
      ++at;
    }
  }
  return shown;
}

std::string printableExcerpt(const std::string& text) {
  if (text.size() <= zvcLongestPeerText) return printable(text);
  return printable(text.substr(0, zvcLongestPeerText)) + "... (" +
         std::to_string(text.size() - zvcLongestPeerText) + " more bytes)";
}

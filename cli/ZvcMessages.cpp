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
    if (!failure.message.empty()) return sentence + ": " + printable(failure.message) + number;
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
  std::string sentence = ZVerrorDescription(failure.number);
  if (!detail.empty()) sentence += ": " + printable(detail);
  return sentence + number;
}

std::string printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) c = '?';
  }
  return shown;
}

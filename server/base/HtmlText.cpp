/*
 * Escapes text for HTML, percent-encodes link values and parses query strings. escapeHtml handles
 * ASCII with a switch and checks each byte from 0x80 up with utf8Length. parseQuery splits the
 * query on '&' and '=' and decodes both sides with decoded().
 */
#include "server/base/HtmlText.h"

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t utf8Length(std::string_view text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  // low and high bound only the second byte. Particular lead bytes narrow them to reject overlong
  // forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 to FF and continuation bytes cannot start a sequence.
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned c = static_cast<unsigned char>(text[at + i]);
    // Example: E0 9F 80 fails here, because with lead E0 the floor is A0 and 9F is below it.
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // Two hex digits give one byte, so "%2F" becomes '/'; a '%' without two hex digits is copied
      // as it is.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A valid sequence is copied whole; otherwise only the bad byte becomes U+FFFD and the scan
    // resumes at the next byte.
    if (c >= 0x80) {
      size_t length = utf8Length(text, i);
      if (length == 0) {
        out += replacement;
        ++i;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
        out += static_cast<char>(c);
        break;
      default:
        // Other controls below 0x20, and DEL, become U+FFFD.
        if (c < 0x20 || c == 0x7F)
          out += replacement;
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::string urlComponent(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low nibble, in upper-case hex, so a space becomes %20.
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> keys;
  size_t at = 0;
  // at <= size lets a final empty piece be read. Reading stops once maxQueryKeys distinct keys are
  // stored, and the rest of the query is dropped.
  while (at <= query.size() && keys.size() < maxQueryKeys) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(at, end - at);
    size_t equals = pair.find('=');
    std::string key = decoded(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1));
    // Pieces with an empty key are skipped. A piece without '=' gets an empty value, and emplace
    // keeps the first value, so "a=1&a=2" gives a=1.
    if (!key.empty()) keys.emplace(std::move(key), std::move(value));
    at = end + 1;
  }
  return keys;
}

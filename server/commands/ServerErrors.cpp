/*
 * Writes error replies and keeps users' text from reading as one. oneLine blanks control bytes and
 * then calls defuseTag, which breaks every tag.
 */
#include "server/commands/ServerErrors.h"

std::string errorReply(int number, std::string_view message) {
  std::string reply(errorTag);
  reply += std::to_string(number);
  reply += ':';
  for (char c : message) reply += (c == '\r' || c == '\n') ? ' ' : c;
  reply += "\r\n";
  return reply;
}

std::string defuseTag(std::string text) {
  for (size_t at = text.find(errorTag); at != std::string::npos;
       at = text.find(errorTag, at + errorTag.size())) {
    // The tag's last byte is its colon, so "ZV_ERROR:" becomes "ZV_ERROR;". The search resumes
    // after the defused tag.
    text[at + errorTag.size() - 1] = ';';
  }
  return text;
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return defuseTag(std::move(line));
}

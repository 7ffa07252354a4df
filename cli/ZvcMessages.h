// The words zvc prints when an operation fails, and its fixed exit codes.
// A failure is described as "<sentence>[: <detail>] (error N)": the library's
// own numbers by ZVerrorDescription (or, where one number covers two causes,
// by the cause the transport's text names) with the HTTP status or the
// transport's text as detail, a server's number by the message the server
// sent. Texts from the peer are shown with their control characters replaced
// and cut to zvcLongestPeerText bytes, so a server can neither write escape
// sequences to the user's terminal nor flood it.
#ifndef ZV_CLI_ZVCMESSAGES_H
#define ZV_CLI_ZVCMESSAGES_H

#include <cstddef>
#include <string>

class ZVclient;

enum ZvcExit : int {
  zvcExitDone = 0,
  zvcExitFailed = 1,
  zvcExitUsage = 2,
  zvcExitInterrupted = 130,  // 128 + SIGINT, as shells report Ctrl-C
};

// Bytes of a server's message shown; the rest is counted, not printed.
inline constexpr size_t zvcLongestPeerText = 1000;

// What a failed operation left in the client.
struct ZvcFailure {
  int number = 0;         // the error number (0: the server refused without one)
  std::string message;    // the server's message, or the transport's text (114)
  int httpStatus = 0;     // the reply's status, for 108
  std::string transport;  // why the transport's exchange failed, "" when it did not
};

// Takes number and message from `client` (its message is handed over).
ZvcFailure takeFailure(ZVclient& client);

// "the server refused it: locked by u2 since 2026-12-13 10:02 (error 423)"
std::string describeFailure(const ZvcFailure& failure);

// `text` with every control character but the tab (C0, DEL, and C1 in UTF-8
// form) and every byte that is not part of well-formed UTF-8 replaced by "?".
std::string printable(const std::string& text);
// printable(text), cut after zvcLongestPeerText bytes with the rest counted:
// "AAAA... (4999000 more bytes)".
std::string printableExcerpt(const std::string& text);

#endif

// The words zvc prints when an operation fails, and its fixed exit codes.
// A failure is described as "<sentence>[: <detail>] (error N)": the library's
// own numbers by ZVerrorDescription with the HTTP status or the transport's
// text as detail, a server's number by the message the server sent. Texts from
// the peer are shown with their control characters replaced, so a server cannot
// write escape sequences to the user's terminal.
#ifndef ZV_CLI_ZVCMESSAGES_H
#define ZV_CLI_ZVCMESSAGES_H

#include <string>

class ZVclient;

enum ZvcExit : int {
  zvcExitDone = 0,
  zvcExitFailed = 1,
  zvcExitUsage = 2,
  zvcExitInterrupted = 130,  // 128 + SIGINT, as shells report Ctrl-C
};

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

// `text` with every control character but the tab replaced by "?".
std::string printable(const std::string& text);

#endif

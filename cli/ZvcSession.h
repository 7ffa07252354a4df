// Runs one parsed zvc command against the site server through libzvclient and
// gives its exit code. Data (tree, log, diff, metadata, validation findings)
// goes to stdout byte for byte as the server sent it; messages go to stderr as
// "zvc: ..."; notes of success only when stderr is a terminal. Several
// documents in one command go on past a failure. A check-out writes a
// temporary beside the local file and renames it only when the whole document
// arrived. Owns its client; borrows the console and the interrupt watcher.
#ifndef ZV_CLI_ZVCSESSION_H
#define ZV_CLI_ZVCSESSION_H

#include <functional>
#include <optional>
#include <string>

#include "cli/ZvcClient.h"
#include "cli/ZvcCommandLine.h"
#include "cli/ZvcInterrupt.h"
#include "cli/ZvcProgress.h"
#include "cli/ZvcSettings.h"

// Where zvc's output goes: data to `outFd`, messages to `errFd`, a password
// prompt reads `inFd`.
class ZvcConsole {
 public:
  ZvcConsole(int outFd, int errFd, int inFd, bool quiet);

  // false (errno set) when stdout refused the bytes, e.g. a full disk.
  bool data(const char* bytes, size_t size);
  // "zvc: <text>" on stderr, always.
  void error(const std::string& text);
  // "zvc: <text>" on stderr, only when stderr is a terminal and not quiet.
  void note(const std::string& text);

  int out() const { return outFd; }
  int err() const { return errFd; }
  int in() const { return inFd; }
  bool talkative() const { return errTerminal && !quiet; }
  bool canPrompt() const { return inTerminal; }

 private:
  int outFd, errFd, inFd;
  bool quiet;
  bool errTerminal, inTerminal;
};

class ZvcSession {
 public:
  ZvcSession(const ZvcInvocation& invocation, const ZvcContext& context, ZvcConsole& console,
             ZvcInterrupt& interrupt);
  ZvcSession(const ZvcSession&) = delete;
  ZvcSession& operator=(const ZvcSession&) = delete;

  int run();

 private:
  bool configure();
  bool loadPassword();
  // Runs one library operation with progress, Ctrl-C and the password prompt
  // on a 401; false (reported as "<what>: <why>") when it failed.
  bool perform(const std::string& what, const std::string& label, const std::function<int()>& op);
  bool promptAndRetry(const std::string& what);
  void failed(const std::string& what, const std::string& why);
  bool stopped() const { return interrupt.received() != 0; }

  // Writes the last reply to stdout; a failed write fails the command.
  void printReply();
  // Checks `file` out as `url` into the local file `target`.
  bool checkOut(const std::string& document, const std::string& url, const std::string& target,
                bool lock, const std::string& message);
  void checkOutDependents(const std::string& sitePath);
  // "" when `file` can be sent, otherwise why not.
  std::string uploadProblem(const std::string& file) const;

  void runInit();
  void runGet();
  void runPut();
  void runLocks();
  void runMoves();
  void runValidate();
  void runQuery();
  void runInitdb();

  const ZvcInvocation& invocation;
  const ZvcContext& context;
  ZvcConsole& console;
  ZvcInterrupt& interrupt;
  ZvcClient client;
  ZvcProgress progress;
  std::string server;  // host[:port] of the site server
  std::optional<std::string> password;
  bool usageFailed = false;
  bool anyFailed = false;
};

#endif

// How a command fails inside the server: it throws a CommandError carrying the
// error number and the message of its "ZV_ERROR:" reply, and SiteCommands::run
// turns it into that reply. Never crosses the server's own code.
#ifndef ZV_SERVER_COMMANDERROR_H
#define ZV_SERVER_COMMANDERROR_H

#include <stdexcept>
#include <string>

class CommandError : public std::runtime_error {
 public:
  CommandError(int number, const std::string& message)
      : std::runtime_error(message), errorNumber(number) {}
  int number() const { return errorNumber; }

 private:
  int errorNumber;
};

// An internal failure: `detail` (which may name paths) goes to the server's
// log on stderr, and the reply says only that the server failed.
CommandError internalError(const std::string& detail);

#endif

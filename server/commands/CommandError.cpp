/*
 * Logs the detail of an internal failure to stderr and returns a generic 500 error whose message
 * names no path.
 */
#include "server/commands/CommandError.h"

#include <cstdio>

#include "server/commands/ServerErrors.h"

CommandError internalError(const std::string& detail) {
  fprintf(stderr, "zvsite: %s\n", detail.c_str());
  return CommandError(errInternal, "the server failed to carry out the command; its log says why");
}

// The error numbers the site server sends in "ZV_ERROR:<n>:<message>\r\n"
// replies, and the two reply-text rules every command shares: how a failure is
// written, and how a text that users wrote is kept from reading as one.
// docs/protocol.md lists the numbers; they are part of the protocol, so they
// never change meaning.
#ifndef ZV_SERVER_SERVERERRORS_H
#define ZV_SERVER_SERVERERRORS_H

#include <string>
#include <string_view>

#include "client/ZVwire.h"

enum ServerError : int {
  errMalformed = 400,  // body not in the grammar, unknown command, missing or bad key
  errForbidden = 403,  // usr= is not the authenticated user; another user's lock
  errNotFound = 404,   // no such site, document, version, folder or field
  errExists = 409,     // the target name is taken
  errLockBroken = 410, // the caller lost the lock and has not heard of it
  errOutOfDate = 412,  // base= is not the document's head
  errTooLarge = 413,   // content or a text over its limit
  errRefused = 422,    // content or a request the server will not take
  errLocked = 423,     // another user holds the document's lock
  errInternal = 500,   // storage failure; the message names no path
  errStoreDown = 502,  // the site's database cannot be reached; try again
  errBusy = 503,       // the site runs as many parse children as it may; try again
};
static_assert(errLockBroken == ZVwire::errorLockBroken && errOutOfDate == ZVwire::errorOutOfDate &&
                  errForbidden == ZVwire::errorForbidden,
              "the library names the refusals of a lost lock, a stale base and another's lock");

// The tag the client looks for anywhere in a reply.
constexpr std::string_view errorTag = "ZV_ERROR:";

// "ZV_ERROR:<number>:<message>\r\n"; CR and LF in `message` become spaces, so
// the message stays on the one line the client reads.
std::string errorReply(int number, std::string_view message);

// `text` with every occurrence of the error tag defused ("ZV_ERROR;"), so a
// successful reply that carries it is not read as a failure.
std::string defuseTag(std::string text);

// A text users wrote, made fit for one line of a log or listing: CR, LF, TAB
// and other control bytes become spaces and the error tag is defused.
std::string oneLine(std::string_view text);

#endif

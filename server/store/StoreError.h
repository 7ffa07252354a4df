// A failure of the site's storage (SQLite, the history, the live files),
// thrown where absence and failure would otherwise look alike. Its message is
// for the server's log and the admin: it may name paths, so a reply never
// carries it (commands answer 500).
#ifndef ZV_SERVER_STOREERROR_H
#define ZV_SERVER_STOREERROR_H

#include <stdexcept>
#include <string>

class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& why) : std::runtime_error(why) {}
};

// The store's database cannot be reached (the connection broke, or the
// server is down or restarting): the request fails as a whole, and the next
// one connects again.
class StoreUnavailable : public StoreError {
 public:
  explicit StoreUnavailable(const std::string& why) : StoreError(why) {}
};

#endif

// ZVexchange: one request of a ZVclient, from opening the connection to the
// last byte of the reply, kept apart from the client's settings. processUrl
// makes one on its stack and runs it; the client's wait and abort() reach it
// while it runs.
//
// Its stage changes only through enter(); done and failed are end stages that
// stick, and the request's result is read off the final stage. The reply body
// goes to a ZVreplyDestination (the client's reply, or a local file behind the
// first-chunk check). Borrows the client, its connection and the request's
// texts; allocates nothing itself (the reply string and a file's write block
// do).
#ifndef ZV_CLIENT_ENGINE_ZVEXCHANGE_H
#define ZV_CLIENT_ENGINE_ZVEXCHANGE_H

#include <chrono>
#include <memory>

#include "client/engine/ZVreplyDestination.h"

class HytAttrs;
class ZVclient;
class ZVconnection;

class ZVexchange {
 public:
  enum class Stage { idle, connecting, sending, awaitingHead, readingBody, done, failed };

  // What processUrl was asked to do (its arguments, read only).
  struct Request {
    const char* url;
    const char* body;  // null or "": a GET without a body
    unsigned bodyLength;
    const char* localPath;  // null or "": the reply body goes into the client's reply
    bool statusOnly;        // stop after the head, whatever its status
    const char* prefix;     // written before the body into the local file
  };

  // Marks the calling thread as the one running `client`'s request.
  explicit ZVexchange(ZVclient& client);
  ~ZVexchange();
  ZVexchange(const ZVexchange&) = delete;
  ZVexchange& operator=(const ZVexchange&) = delete;

  // Runs the request to its end: 0 when it ends done, -1 when it ends failed.
  int run(const Request& request);

  // Milliseconds until `seconds` without a moving byte have passed in the
  // current stage (0: they have).
  int millisUntilInactive(unsigned seconds) const;
  // Fails the request for inactivity: 114 and a text naming the stage.
  int failInactive(unsigned seconds);

  // The seam through which a test hands a client's engine and wait another
  // connection (a fake, or a recorder around the real one). Returns the one
  // it replaces. Only between requests.
  static std::unique_ptr<ZVconnection> replaceConnection(ZVclient& client,
                                                         std::unique_ptr<ZVconnection> next);

 private:
  // The one place the stage changes; it also restarts the inactivity clock,
  // so it is entered again whenever bytes move. An end stage is never left.
  void enter(Stage next);
  // The result of the request, read off its stage.
  int result() const { return current == Stage::done ? 0 : -1; }
  // Ends the request failed; the wait or chkErr has said why.
  int fail();
  // Ends it with `number`, which before the reply's status is known is the
  // status code too.
  int failWithStatus(int number);
  // Ends it with `number` while the body arrives: the status stays the
  // reply's, and what arrived is dropped.
  int failInBody(int number);
  int failTooLarge(unsigned long long limit);
  // The steps of run(); those that return an int give 0 to go on, or -1 when
  // the request has ended. describe() puts the request's fields into `attrs`.
  void describe(const Request& request, bool hasBody, HytAttrs& attrs) const;
  // Opens the connection and waits for it.
  int open(const char* url, const char* method, HytAttrs& attrs);
  int send(const Request& request, HytAttrs& attrs);
  int readHead(HytAttrs& attrs);
  // Judges the head's status and takes the body into its destination.
  int takeReply(const Request& request, HytAttrs& attrs);
  // The body into `destination`, at most `limit` bytes of it (0: no limit).
  int receive(ZVreplyDestination& destination, unsigned long long announced,
              unsigned long long limit, bool pausePerChunk);
  // After a send that failed: the server's reply, if one has arrived, decides
  // the error; otherwise 112.
  int answerToFailedSend(HytAttrs& attrs);
  void pause();

  ZVclient& client;
  ZVconnection& connection;
  Stage current;
  // When a byte last moved, or the stage last changed.
  std::chrono::steady_clock::time_point lastMove;
  char chunk[ZVreplyDestination::chunkSize];
};

// Closes the connection's exchange when it goes out of scope, on every way
// out of a request but the one that keeps it open (keepOpen()).
class ZVexchangeCloser {
 public:
  explicit ZVexchangeCloser(ZVconnection& connection) : connection(&connection) {}
  ~ZVexchangeCloser();
  ZVexchangeCloser(const ZVexchangeCloser&) = delete;
  ZVexchangeCloser& operator=(const ZVexchangeCloser&) = delete;

  void keepOpen() { connection = nullptr; }

 private:
  ZVconnection* connection;
};

#endif

// The error numbers the client itself sets (any other number comes from the
// server's "ZV_ERROR:" reply), and a plain sentence for each of them.
// ZVerrorDescription never fails: it returns a static text for every number,
// "the server refused the request" for a number the client does not set (the
// server's own message, from ZVclient::ZVerrno, then says why).
#ifndef ZV_CLIENT_ZVERRORS_H
#define ZV_CLIENT_ZVERRORS_H

#ifndef ZV_EXPORT
#define ZV_EXPORT __attribute__((visibility("default")))
#endif

enum ZVerror : int {
  ZVerrWorkArea = 102,    // the local directory for a check-out cannot be created
  ZVerrHttpStatus = 108,  // the reply's HTTP status is of class 3, 4 or 5
  ZVerrConnect = 109,     // the connection cannot be opened
  ZVerrWait = 110,        // waiting on the connection failed
  ZVerrReply = 111,       // the reply is empty or unreadable, or a local file cannot be read
  ZVerrSend = 112,        // the request cannot be sent, or the local file cannot be written
  ZVerrCancelled = 113,   // abort() cancelled the request
  ZVerrTransport = 114,   // the transport reported a failure text
  ZVerrArgument = 206     // a required argument is missing or unusable
};

ZV_EXPORT const char* ZVerrorDescription(int number);

#endif

// TCP sockets on 127.0.0.1 for the tests' servers and clients. Each returns a
// close-on-exec descriptor that the caller closes, or -1 when the socket could
// not be made, bound, listened on or connected.
#ifndef ZV_TESTS_SUPPORT_LOOPBACKSOCKET_H
#define ZV_TESTS_SUPPORT_LOOPBACKSOCKET_H

// Listens on a port the system picks, which goes to `port`; `flags` are
// added to socket()'s type (SOCK_NONBLOCK).
int listenOnLoopback(int backlog, int& port, int flags = 0);

// A blocking connection to `port`.
int connectToLoopback(int port);

#include <sys/types.h>

// Waits at most `seconds` until `port` accepts a connection (true), or until
// `child`, the server started to listen there, exits (false, and `child`
// becomes -1 for it is reaped).
bool awaitListener(int port, pid_t& child, int seconds);

#endif

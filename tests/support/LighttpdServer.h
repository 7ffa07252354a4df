// A real lighttpd on 127.0.0.1 for interop tests: a temporary directory with
// the configuration, a document root and CGI programs, and the server running
// in the foreground as a child process.
//
//   LighttpdServer web;
//   if (!LighttpdServer::installed()) GTEST_SKIP() << "lighttpd is not installed";
//   web.addCgi("echo.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec cat\n");
//   ASSERT_TRUE(web.start()) << web.errorLog();
//   ... web.url("/cgi-bin/echo.cgi") ...
//
// Replies stream (server.stream-response-body 2): HTTP/1.1 replies without a
// Content-Length from the program come chunked; with http10 set the server
// speaks HTTP/1.0 and such replies end with the connection. Owns the child
// and the directory; the destructor stops the one and removes the other.
// With useTls() it serves https:// only.
#ifndef ZV_TESTS_SUPPORT_LIGHTTPDSERVER_H
#define ZV_TESTS_SUPPORT_LIGHTTPDSERVER_H

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

class LighttpdServer {
 public:
  static bool installed();

  explicit LighttpdServer(bool http10 = false);
  ~LighttpdServer();
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  // Before start(): an executable program under /cgi-bin/, or a plain file
  // under the document root.
  void addCgi(const std::string& name, const std::string& text);
  void addFile(const std::string& name, const std::string& content);

  // Before start(): speak only TLS (mod_openssl), with the certificate and
  // key in `pemFile`; url() then gives https:// addresses.
  void useTls(const std::string& pemFile) { tlsPem = pemFile; }
  // lighttpd's TLS module is installed.
  static bool tlsInstalled();

  // Starts the server and waits (at most 5 s) until it accepts connections.
  bool start();

  int port() const { return listenPort; }
  std::string url(const std::string& path) const;
  std::string errorLog() const;
  // A file under the document root, e.g. one a CGI program left.
  std::string documentFile(const std::string& name) const { return root.file("www/" + name); }

 private:
  bool launch();
  void stop();

  bool oldProtocol;
  std::string tlsPem;
  TempDir root;
  int listenPort = 0;
  pid_t child = -1;
};

#endif

// A real site server for tests: a temporary site (or a folder of sites) made
// with `zvsite create`, served by `zvsite serve` (lighttpd on a free port of
// 127.0.0.1, FastCGI or plain CGI, basic authentication when users are
// given). Owns the folder and the processes: the destructor stops zvsite
// serve, which stops lighttpd and every script it started, then removes the
// folder.
//
//   ZvsiteServer server;                            // one site, FastCGI
//   ASSERT_TRUE(server.start()) << server.log();
//   ZVclient client;
//   client.init("demo", server.host().c_str(), server.suffix().c_str(), "u1", workDir,
//               nullptr, nullptr);
//
//   ZvsiteServer::Options options;
//   options.cgi = true;                             // plain CGI
//   options.users = {{"u1", "secret"}};             // --auth with these users
//   options.sites = {"default", "marketing"};       // a folder of sites
//   ZvsiteServer several(options);
//   ... several.suffix("marketing") is "/marketing" ...
//
// log() holds zvsite serve's messages (errors()) and lighttpd's log
// (lighttpdLog(): its error log and whatever the scripts wrote to stderr,
// sanitizer reports included). tool() runs the zvsite
// program itself, e.g. tool({"check", server.siteDir()}).
#ifndef ZV_TESTS_SUPPORT_ZVSITESERVER_H
#define ZV_TESTS_SUPPORT_ZVSITESERVER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"

class ZvsiteServer {
 public:
  struct Options {
    bool cgi = false;
    // Users and passwords; when given, the scripts ask for basic authentication.
    std::vector<std::pair<std::string, std::string>> users;
    // Empty: one site. Otherwise a folder of sites of these names ("default"
    // is the one at the suffix "/").
    std::vector<std::string> sites;
    // The name of the one site.
    std::string siteName = "demo";
    // More options for zvsite serve, e.g. {"--name", "example.test"}.
    std::vector<std::string> serveArgs;
    // zvsite create --store: "" for the embedded store, or a PostgreSQL
    // connection URI for sites kept there.
    std::string store;
    // A site folder made before (by another server) to serve instead of
    // making one: a second front-end of one PostgreSQL site.
    std::string existingSite;
  };

  // What a run of the zvsite program did.
  struct ToolRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
  };

  // The zvsite program of this build.
  static std::string program();
  // Runs the zvsite program with `args` and `input` on its standard input.
  static ToolRun tool(const std::vector<std::string>& args, const std::string& input = "");
  // For a forked child: becomes zelvion.cgi answering one POST of
  // `contentLength` bytes (its standard input) for the site in `siteDir`, as
  // a web server starts it for the library's request (Host localhost,
  // Content-Type application/x-zelvion). `environment` ("NAME=VALUE" each)
  // adds variables or replaces those; "NAME" alone removes one. Does not
  // return.
  [[noreturn]] static void becomeCgi(const std::string& siteDir, const std::string& contentLength,
                                     const std::vector<std::string>& environment = {});
  // Runs zelvion.cgi as becomeCgi() does, with `body` (small enough for a
  // pipe) on its standard input; `out` is the whole CGI reply, header and all.
  static ToolRun cgi(const std::string& siteDir, const std::string& contentLength,
                     const std::string& body, const std::vector<std::string>& environment = {});

  ZvsiteServer();
  explicit ZvsiteServer(Options options);
  ~ZvsiteServer();
  ZvsiteServer(const ZvsiteServer&) = delete;
  ZvsiteServer& operator=(const ZvsiteServer&) = delete;

  // Makes the site(s) and users and starts serving; waits (at most 60 s) until
  // lighttpd accepts connections. False when anything failed (see log()).
  bool start();
  // Stops serving (also done by the destructor); the site stays until then.
  void stop();

  // Client settings: "127.0.0.1:<port>" and the CGI suffix of a site ("/" for
  // the one site and for "default", "/<name>" otherwise).
  std::string host() const;
  std::string suffix(const std::string& site = "") const;
  // Where a site's documents are served, as init replies it: without a
  // final "/", e.g. "http://127.0.0.1:8123" or "http://127.0.0.1:8123/shop".
  std::string baseUrl(const std::string& site = "") const;
  // A site's folder (DIR of zvsite create).
  std::string siteDir(const std::string& site = "") const;
  // The htpasswd file ("" without users).
  std::string authFile() const;
  int port() const { return listenPort; }
  // The zvsite serve process (lighttpd and the scripts run below it).
  pid_t servePid() const { return serve; }

  std::string log() const;
  // What zvsite serve wrote to its standard error.
  std::string errors() const;
  // The file given to zvsite serve --log, and what it holds.
  std::string lighttpdLogFile() const { return root.file("lighttpd.log"); }
  std::string lighttpdLog() const;
  // Lines of log() that report a sanitizer finding; empty when clean.
  std::string sanitizerReports() const;

 private:
  // Runs `become` (which execs a program; the child exits 127 when it
  // returns) in a child with `input` on its standard input; what it did.
  static ToolRun runWith(const std::string& input, const std::function<void()>& become);
  bool makeSites();
  bool launch();

  Options options;
  TempDir root;
  std::string servedDir;
  int listenPort = 0;
  pid_t serve = -1;
  std::string setupLog;
};

#endif

// A site deployed for good behind each web server, with the configuration
// `zvsite config` prints and nothing else: lighttpd (FastCGI it starts), nginx
// (zvsite fastcgi on a Unix socket) and Apache (mod_cgid), each started once
// on 127.0.0.1 with TLS and basic authentication (a bcrypt hash and a
// yescrypt one: each server checks both), and every client operation sent
// through the library over https.
//
// Run as root, lighttpd, nginx's workers and Apache's children drop to
// nobody/nogroup, as a real deployment drops to www-data: the password file
// is readable by that group; zvsite fastcgi (nginx, Apache --fastcgi) keeps
// the test's user but runs with that group, so the socket (0660) lets the
// web server in, which is the shape zvsite-fastcgi@.service gives it; where
// the web server runs the scripts (lighttpd, Apache's mod_cgid) they run as
// nobody, so the site belongs to nobody.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVclient.h"
#include "server/admin/LighttpdProcess.h"
#include "server/admin/ListenAddress.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/ZvsiteServer.h"

namespace {

constexpr int startSeconds = 30;
constexpr int stopSeconds = 10;
constexpr int httpStatusError = 108;
const char* const password = "deployed secret";
const char* const modules = "/usr/lib/apache2/modules";
const char* const dropUser = "nobody";
const char* const dropGroup = "nogroup";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string replyOf(const ZVclient& client) {
  return std::string(client.replyBody(), client.replyBody().length());
}

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// A program run in a process group of its own, its output in a file; stopped
// (SIGTERM, then SIGKILL) with everything it started when it goes.
class Daemon {
 public:
  ~Daemon() { stop(); }
  // `group`: run with that group id (the test's user keeps its own), or -1.
  void start(std::vector<std::string> args, const std::string& log, gid_t group = -1) {
    child = fork();
    if (child != 0) return;
    setpgid(0, 0);
    if (group != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(group) != 0))
      _exit(126);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool running() const {
    int status = 0;
    return child > 0 && waitpid(child, &status, WNOHANG) == 0;
  }
  void stop() {
    if (child <= 0) return;
    kill(-child, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stopSeconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
    child = -1;
  }

 private:
  pid_t child = -1;
};

template <typename Ready>
bool waitUntil(const Daemon& daemon, Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (!daemon.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Front {
  const char* server;  // the name zvsite config takes
  const char* program;
  // Apache: by mod_proxy_fcgi to zvsite fastcgi (zvsite config --fastcgi).
  bool viaSocket = false;
};

std::string nameOf(const ::testing::TestParamInfo<Front>& info) {
  return std::string(info.param.server) + (info.param.viaSocket ? "_fastcgi" : "");
}

// Changes the owner (and group) of `path` and everything below it.
void chownTree(const std::string& path, uid_t user, gid_t group) {
  lchown(path.c_str(), user, group);
  for (const std::string& name : directoryEntries(path)) {
    struct stat status;
    std::string below = path + "/" + name;
    if (lstat(below.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      chownTree(below, user, group);
    else
      lchown(below.c_str(), user, group);
  }
}

class DeployedSite : public ::testing::TestWithParam<Front> {
 protected:
  void SetUp() override {
    if (!installed(GetParam().program)) GTEST_SKIP() << GetParam().program << " is not installed";
    if (certs == nullptr) GTEST_SKIP() << "openssl is not installed";
    if (std::string(GetParam().server) == "lighttpd" && !LighttpdServer::tlsInstalled())
      GTEST_SKIP() << "lighttpd's mod_openssl is not installed";
    ASSERT_TRUE(certs->made());
    pem = certs->server(TestCertificates::Good);
    ASSERT_NE(pem, "");
    // The web server's own user must reach the files below.
    chmod(base.path().c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(createSite());
    ZvsiteServer::ToolRun added = ZvsiteServer::tool(
        {"user", "add", "u1", "--auth", users(), "--hash", "bcrypt"}, std::string(password) + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
    added = ZvsiteServer::tool({"user", "add", "u3", "--auth", users(), "--hash", "yescrypt"},
                               std::string(password) + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
    port = freePort(ListenAddress{});
    ASSERT_GT(port, 0);
    std::vector<std::string> args{"config",
                                  GetParam().server,
                                  site(),
                                  "--address",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(port),
                                  "--auth",
                                  users(),
                                  "--tls-cert",
                                  pem,
                                  "--tls-key",
                                  pem,
                                  "--run-dir",
                                  base.file("run"),
                                  "--socket",
                                  base.file("fastcgi.socket")};
    if (GetParam().viaSocket) args.push_back("--fastcgi");
    if (std::string(GetParam().server) == "lighttpd") {
      args.push_back("--user");
      args.push_back(asRoot() ? dropUser : getpwuid(geteuid())->pw_name);
    }
    ZvsiteServer::ToolRun config = ZvsiteServer::tool(args);
    ASSERT_EQ(config.status, 0) << config.err;
    ASSERT_TRUE(writeFile(base.file("site.conf"), config.out));
    if (asRoot()) {
      passwd* user = getpwnam(dropUser);
      group* nobodies = getgrnam(dropGroup);
      ASSERT_TRUE(user != nullptr && nobodies != nullptr);
      dropTo = nobodies->gr_gid;
      chown(users().c_str(), 0, dropTo);
      // The scripts run as the web server's user: FastCGI lighttpd starts,
      // and CGI under Apache.
      std::string server = GetParam().server;
      if (server == "lighttpd" || (server == "apache" && !GetParam().viaSocket)) {
        chownTree(site(), user->pw_uid, dropTo);
        chownTree(base.file("run"), user->pw_uid, dropTo);
      }
    }
    startServer();
  }

  virtual void createSite() {
    ASSERT_EQ(ZvsiteServer::tool({"create", site(), "--name", "demo"}).status, 0);
  }
  // The site keeps its pages in PostgreSQL: Apache needs mod_rewrite.
  virtual bool pagesFromStore() const { return false; }

  static bool asRoot() { return geteuid() == 0; }
  std::string site() const { return base.file("site"); }
  std::string users() const { return base.file("users"); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string log() const {
    return readFile(base.file("server.log")) + readFile(base.file("error.log"));
  }

  void startServer() {
    std::string server = GetParam().server;
    std::string conf = base.file("site.conf");
    if (server == "nginx" || GetParam().viaSocket) {
      std::string socket = base.file("fastcgi.socket");
      fastCgi.start({ZvsiteServer::program(), "fastcgi", site(), "--socket", socket},
                    base.file("server.log"), asRoot() ? dropTo : static_cast<gid_t>(-1));
      ASSERT_TRUE(waitUntil(fastCgi, [&] { return access(socket.c_str(), F_OK) == 0; })) << log();
    }
    if (server == "lighttpd") {
      web.start({GetParam().program, "-D", "-f", conf}, base.file("server.log"));
    } else if (server == "nginx") {
      std::string temp = base.path() + "/";
      writeFile(base.file("nginx.conf"),
                std::string(asRoot() ? "user nobody nogroup;\n" : "") +
                    "worker_processes 1;\npid " + temp + "nginx.pid;\nerror_log " + temp +
                    "error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n" +
                    "  client_body_temp_path " + temp + "body;\n  fastcgi_temp_path " + temp +
                    "fastcgi;\n  proxy_temp_path " + temp + "proxy;\n  uwsgi_temp_path " + temp +
                    "uwsgi;\n  scgi_temp_path " + temp + "scgi;\n  include " + conf + ";\n}\n");
      web.start({GetParam().program, "-e", base.file("error.log"), "-p", temp, "-c",
                 base.file("nginx.conf"), "-g", "daemon off;"},
                base.file("server.log"));
    } else {
      std::string text = "ServerRoot " + base.path() + "\nDefaultRuntimeDir " + base.path() +
                         "\nPidFile " + base.file("apache.pid") + "\nErrorLog " +
                         base.file("error.log") + "\nListen 127.0.0.1:" + std::to_string(port) +
                         "\nServerName 127.0.0.1\nTypesConfig /dev/null\n";
      std::vector<std::string> loaded{"mpm_event",  "authz_core", "authn_core", "auth_basic",
                                      "authn_file", "authz_user", "ssl",        "alias",
                                      "env",        "mime",       "dir"};
      if (GetParam().viaSocket) {
        loaded.insert(loaded.end(), {"proxy", "proxy_fcgi"});
      } else {
        loaded.push_back("cgid");
      }
      if (pagesFromStore()) loaded.push_back("rewrite");
      for (const std::string& module : loaded)
        text += "LoadModule " + module + "_module " + modules + "/mod_" + module + ".so\n";
      if (!GetParam().viaSocket) text += "ScriptSock " + base.file("cgid.sock") + "\n";
      if (asRoot()) text += std::string("User ") + dropUser + "\nGroup " + dropGroup + "\n";
      text += "Include " + conf + "\n";
      writeFile(base.file("httpd.conf"), text);
      web.start({GetParam().program, "-f", base.file("httpd.conf"), "-DFOREGROUND"},
                base.file("server.log"));
    }
    ASSERT_TRUE(waitUntil(web, [&] { return acceptsConnections(ListenAddress{}, port); })) << log();
  }

  // A client over https trusting the test's CA, signed on as `user` with
  // the password `secret` of `account`.
  int signOn(ZVclient& client, const char* user, const char* secret, const char* account = "u1") {
    client.setTransferPause(0);
    client.setSecure(true);
    client.setCaFile(certs->caFile().c_str());
    return client.init("demo", host().c_str(), "/", user, work.path().c_str(), account, secret);
  }

  // A GET of `path` on the server, as a browser fetches it; the status.
  int fetch(ZVclient& client, const std::string& path) {
    std::string url = "https://" + host() + path;
    char noBody[] = "";
    client.processUrl(&url[0], noBody, 0, nullptr, 0, nullptr);
    return client.statusCode();
  }

  TestCertificates* certs = TestCertificates::shared();
  TempDir base{"zv-deploy"};
  TempDir work{"zv-deploy-work"};
  std::string pem;
  int port = 0;
  gid_t dropTo = static_cast<gid_t>(-1);
  Daemon fastCgi;
  Daemon web;
};

}  // namespace

TEST_P(DeployedSite, EveryOperationOverTlsWithAPassword) {
  ZVclient c;
  ASSERT_EQ(signOn(c, "u1", password), 0) << c.errorMessage() << log();
  EXPECT_EQ(std::string(c.siteBaseUrl()), "https://" + host());
  EXPECT_EQ(std::string(c.siteInitLine3()), "demo");

  ASSERT_EQ(c.getTreeData(nullptr), 0) << c.errorMessage();
  EXPECT_TRUE(contains(replyOf(c), "/index.html\t1.1\t")) << replyOf(c);
  ASSERT_EQ(c.get("/index.html", nullptr, nullptr, "edit", 0, 0), 0) << c.errorMessage();
  std::string local = work.path() + "/index.html";
  EXPECT_TRUE(contains(readFile(local), "</html>")) << readFile(local);
  ASSERT_EQ(c.handlelock("/index.html", 1), 0) << c.errorMessage();
  writeFile(local, "<html><body><a href=\"gone.html\">deployed</a></body></html>\n");
  chmod(local.c_str(), 0644);
  ASSERT_EQ(c.put("/index.html", local.c_str(), "deployed"), 0) << c.errorMessage() << log();
  EXPECT_EQ(replyOf(c), "1.2\n");
  ASSERT_EQ(c.handlelock("/index.html", 0), 0) << c.errorMessage();
  EXPECT_EQ(replyOf(c), "unlocked\n");
  ASSERT_EQ(c.getLogData("/index.html"), 0) << c.errorMessage();
  EXPECT_TRUE(contains(replyOf(c), "1.2\t")) << replyOf(c);
  EXPECT_TRUE(contains(replyOf(c), "\tu1\tdeployed\n")) << replyOf(c);
  ASSERT_EQ(c.getDiffData("/index.html,1.1"), 0) << c.errorMessage();
  EXPECT_TRUE(contains(replyOf(c), "+<html><body><a href=\"gone.html\">deployed</a>"))
      << replyOf(c);
  ASSERT_EQ(c.validate("/index.html", nullptr, 2), 0) << c.errorMessage();
  EXPECT_TRUE(contains(replyOf(c), "broken link: gone.html")) << replyOf(c);

  // The view, behind the same password.
  EXPECT_EQ(fetch(c, "/cgi-bin/zvview.cgi/"), 200) << log();
  EXPECT_TRUE(contains(replyOf(c), "index.html")) << replyOf(c);

  // The web server serves the live documents, moved and removed.
  ASSERT_EQ(c.mv("/index.html", "/moved.html", 0), 0) << c.errorMessage();
  EXPECT_EQ(fetch(c, "/moved.html"), 200);
  EXPECT_TRUE(contains(replyOf(c), ">deployed</a>")) << replyOf(c);
  EXPECT_EQ(fetch(c, "/index.html"), 404);
  ASSERT_EQ(c.remove("/moved.html", 0), 0) << c.errorMessage();
  EXPECT_EQ(fetch(c, "/moved.html"), 404);
  // A symlink planted in docs/ does not serve what it points to.
  ASSERT_EQ(symlink("../.zv/site.db", (site() + "/docs/db.html").c_str()), 0);
  EXPECT_EQ(fetch(c, "/db.html"), 403);
  EXPECT_FALSE(contains(replyOf(c), "SQLite format"));

  // The user the web server signed in reaches the scripts.
  ZVclient pretender;
  EXPECT_EQ(signOn(pretender, "u2", password), -1);
  EXPECT_EQ(pretender.ZVerrno(nullptr), 403);
  ZVclient wrong;
  EXPECT_EQ(signOn(wrong, "u1", "not it"), -1);
  EXPECT_EQ(wrong.ZVerrno(nullptr), httpStatusError);
  EXPECT_EQ(wrong.statusCode(), 401);
  // zvsite user add's default hash, which Apache's apr hands to the system's
  // crypt() (docs/deploy.md).
  ZVclient yescrypt;
  EXPECT_EQ(signOn(yescrypt, "u3", password, "u3"), 0) << yescrypt.errorMessage() << log();
  EXPECT_EQ(signOn(yescrypt, "u3", "not it", "u3"), -1);
  EXPECT_EQ(yescrypt.statusCode(), 401);
}

// The same deployment for a site kept in PostgreSQL, which has no docs/: the
// page script answers every page, from the store, without the password.
class DeployedStoreSite : public DeployedSite {
 protected:
  void SetUp() override {
    if (!PostgresCluster::shared().available())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
    DeployedSite::SetUp();
  }
  void createSite() override {
    static int sites = 0;
    std::string database = "deployed" + std::to_string(++sites);
    PostgresCluster& cluster = PostgresCluster::shared();
    std::string why;
    ASSERT_TRUE(cluster.start(why) && cluster.createDatabase(database, why)) << why;
    ZvsiteServer::ToolRun made = ZvsiteServer::tool(
        {"create", site(), "--name", "demo", "--store", cluster.connectionString(database)});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  bool pagesFromStore() const override { return true; }

  // curl's answer to a GET of `path` over https: the head and the body, or
  // with `options` what they ask for.
  std::string curl(const std::string& path, const std::string& options = "-i") {
    return runCommand("curl -s -S --cacert '" + certs->caFile() + "' " + options + " 'https://" +
                      host() + path + "'")
        .text;
  }
};

TEST_P(DeployedStoreSite, ACheckInIsTheNextPageWithItsTag) {
  ZVclient c;
  ASSERT_EQ(signOn(c, "u1", password), 0) << c.errorMessage() << log();
  std::string local = work.path() + "/index.html";
  ASSERT_EQ(c.get("/index.html", nullptr, nullptr, "edit", 0, 0), 0) << c.errorMessage();
  ASSERT_EQ(c.handlelock("/index.html", 1), 0) << c.errorMessage();
  writeFile(local, "<p>from the store</p>\n");
  chmod(local.c_str(), 0644);
  ASSERT_EQ(c.put("/index.html", local.c_str(), "stored"), 0) << c.errorMessage() << log();
  EXPECT_EQ(replyOf(c), "1.2\n");

  // "/" is the folder's index.html, as the file server would answer.
  for (const char* path : {"/index.html", "/"}) {
    SCOPED_TRACE(path);
    std::string page = curl(path);
    EXPECT_EQ(page.substr(0, page.find('\r')), "HTTP/1.1 200 OK") << page << log();
    EXPECT_TRUE(contains(page, "Content-Type: text/html; charset=utf-8\r\n")) << page;
    EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "<p>from the store</p>\n");
    size_t at = page.find("ETag: ");
    ASSERT_NE(at, std::string::npos) << page;
    std::string tag = page.substr(at + 6, page.find('\r', at) - at - 6);
    std::string status = "-o /dev/null -w '%{http_code}' ";
    EXPECT_EQ(curl(path, status + "-H 'If-None-Match: " + tag + "'"), "304") << log();
    EXPECT_EQ(curl(path, status + "-H 'If-None-Match: \"0\"'"), "200");
  }
  std::string status = "-o /dev/null -w '%{http_code}'";
  EXPECT_EQ(curl("/none.html", status), "404");
  // Nothing of the site's folder is a page, and the commands still ask for
  // the password.
  EXPECT_EQ(curl("/.zv/store.conf", status), "404");
  EXPECT_EQ(curl("/cgi-bin/zelvion.cgi", status), "401");
}

INSTANTIATE_TEST_SUITE_P(WebServers, DeployedStoreSite,
                         ::testing::Values(Front{"nginx", "/usr/sbin/nginx"},
                                           Front{"apache", "/usr/sbin/apache2", true}),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(WebServers, DeployedSite,
                         ::testing::Values(Front{"lighttpd", "/usr/sbin/lighttpd"},
                                           Front{"nginx", "/usr/sbin/nginx"},
                                           Front{"apache", "/usr/sbin/apache2"},
                                           Front{"apache", "/usr/sbin/apache2", true}),
                         nameOf);

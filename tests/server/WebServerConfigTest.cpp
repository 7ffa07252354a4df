// zvsite config and zvsite fastcgi as a person runs them: what a
// configuration refuses to take in, the resident FastCGI program's socket
// from start to stop, and the bcrypt hashes Apache needs. The configurations
// at work behind each web server: WebServerDeployTest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/admin/Htpasswd.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

using Tool = ZvsiteServer::ToolRun;

Tool zvsite(const std::vector<std::string>& args, const std::string& input = "") {
  return ZvsiteServer::tool(args, input);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool isSocket(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

bool answersOn(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = addressOf(path);
  bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// `zvsite fastcgi` in the background, its messages in a file.
class FastCgi {
 public:
  FastCgi(const std::string& site, const std::string& socket, const std::string& log) {
    child = fork();
    if (child != 0) return;
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(out, 2);
    execl(ZvsiteServer::program().c_str(), "zvsite", "fastcgi", site.c_str(), "--socket",
          socket.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ~FastCgi() {
    if (child > 0) stop(SIGKILL);
  }
  // True once the program answers on `socket`, false when it ended first.
  bool waitForSocket(const std::string& socket) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (answersOn(socket)) return true;
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Sends `signal` and waits; the exit status, or -1.
  int stop(int signal) {
    if (child <= 0) return -1;
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t child = -1;
};

}  // namespace

TEST(WebServerConfig, HelpNamesEveryOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"config", "--help"},
       {"SERVER", "DIR", "--address", "--port", "--host-name", "--auth", "--tls-cert", "--tls-key",
        "--socket", "--run-dir", "--cgi", "--fastcgi", "--user"}},
      {{"fastcgi", "--help"}, {"DIR", "--socket"}},
      {{"user", "add", "--help"}, {"--hash", "bcrypt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Tool run = zvsite(c.args);
    EXPECT_EQ(run.status, 0);
    for (const std::string& word : c.mentions) EXPECT_TRUE(contains(run.out, word)) << word;
  }
}

// No value reaches a configuration that could end its quoted string, start
// a directive or a comment, or name a variable of nginx.
TEST(WebServerConfig, RefusesWhatCouldChangeTheConfiguration) {
  TempDir root("zv-config");
  ASSERT_EQ(zvsite({"create", root.file("site")}).status, 0);
  ASSERT_EQ(zvsite({"create", root.file("odd site")}).status, 0);
  std::string users = root.file("users");
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", users}, "pw\n").status, 0);
  std::string site = root.file("site");
  mkdir(root.file("empty").c_str(), 0755);
  std::vector<std::string> named{"--host-name", "www.example.org"};
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* why;
  } cases[] = {
      {{"nginx", root.file("odd site")}, 1, "holds only letters"},
      {{"apache", site, "--auth", root.file("a\"b")}, 1, "holds only letters"},
      {{"nginx", site, "--socket", root.file("s;include /etc/passwd")}, 1, "holds only letters"},
      {{"nginx", site, "--socket", root.file("$uri")}, 1, "holds only letters"},
      {{"lighttpd", site, "--run-dir", root.file("run\n#")}, 1, "holds only letters"},
      {{"nginx", site, "--tls-cert", root.file("c\\d"), "--tls-key", users},
       1,
       "holds only letters"},
      {{"nginx", site, "--tls-cert", users}, 1, "both --tls-cert and --tls-key"},
      {{"nginx", site, "--tls-cert", users, "--tls-key", root.file("none")}, 1, "No such file"},
      {{"nginx", site}, 1, "--host-name"},
      {{"nginx", site, "--auth", site + "/docs/users"}, 1, "cannot read"},
      {{"nginx", root.file("empty")}, 1, "holds no site"},
      {{"nginx", site, "--host-name", "a\"b"}, 2, "host name"},
      {{"nginx", site, "--address", "127.0.0.1\"; x"}, 2, "not an IPv4 or IPv6 address"},
      {{"nginx", site, "--port", "0"}, 2, "port"},
      {{"lighttpd", site, "--user", "www-data\"\nserver.port = 1"}, 2, "user name"},
      {{"tomcat", site}, 2, "SERVER"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.why != std::string("--host-name")) args.insert(args.end(), named.begin(), named.end());
    SCOPED_TRACE(args[2] + " " + c.why);
    Tool run = zvsite(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(contains(run.err, c.why)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // An htpasswd file in the live site would be served with it.
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", site + "/docs/users"}, "pw\n").status, 0);
  Tool exposed = zvsite(
      {"config", "nginx", site, "--auth", site + "/docs/users", "--host-name", "www.example.org"});
  EXPECT_EQ(exposed.status, 1);
  EXPECT_TRUE(contains(exposed.err, "keep it outside the site")) << exposed.err;

  Tool fine = zvsite({"config", "nginx", site, "--auth", users, "--host-name", "www.example.org",
                      "--host-name", "example.org", "--socket", root.file("fcgi"),
                      "--run-dir", root.file("run")});
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_TRUE(contains(fine.out, "listen 0.0.0.0:80;\n")) << fine.out;
  EXPECT_TRUE(contains(fine.out, "fastcgi_param ZVSITE_HOSTS \"www.example.org example.org\";"))
      << fine.out;
  EXPECT_TRUE(contains(fine.out, "fastcgi_param ZVSITE_ROOT \"" + site + "\";")) << fine.out;
  EXPECT_TRUE(contains(fine.out, "fastcgi_pass \"unix:" + root.file("fcgi") + "\";"));
}

// The text from `start` to the next `end`: one location or Directory of a
// configuration.
std::string blockOf(const std::string& text, const std::string& start, const std::string& end) {
  size_t from = text.find(start);
  if (from == std::string::npos) return "";
  return text.substr(from, text.find(end, from) - from);
}

// A site kept in PostgreSQL has no docs/: every configuration sends its
// pages to the page script, reached as the scripts are, without the password.
TEST(WebServerConfig, PagesOfAStoreSiteGoToThePageScript) {
  PostgresCluster& cluster = PostgresCluster::shared();
  if (!cluster.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(cluster.start(why) && cluster.createDatabase("configs", why)) << why;
  TempDir root("zv-config");
  std::string site = root.file("site");
  Tool made = zvsite({"create", site, "--store", cluster.connectionString("configs")});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string users = root.file("users");
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", users}, "pw\n").status, 0);
  std::string run = root.file("run");
  std::string socket = root.file("fcgi");
  std::string page = "\"/zv-pages/zvpage.cgi\"";
  struct Case {
    std::vector<std::string> args;
    // The block that hands the pages over, and what it must and must not hold.
    std::string start;
    std::string end;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
  } cases[] = {
      {{"nginx"},
       "    location / {",
       "\n    }",
       {"fastcgi_pass \"unix:" + socket + "\";", "fastcgi_param SCRIPT_NAME " + page + ";",
        "fastcgi_param ZVSITE_ROOT \"" + site + "\";"},
       {"auth_basic", "PATH_INFO"}},
      {{"apache"},
       "    ScriptAlias \"/zv-pages/\" \"" + std::string(run) + "/zv-pages/\"",
       "</Directory>",
       {"Options ExecCGI FollowSymLinks", "Require all granted",
        "SetEnv ZVSITE_ROOT \"" + site + "\""},
       {"Auth"}},
      {{"apache", "--fastcgi"},
       "    Alias \"/zv-pages/\" \"" + std::string(run) + "/zv-pages/\"",
       "</Directory>",
       {"SetHandler \"proxy:unix:" + socket + "|fcgi://localhost/\"", "Require all granted"},
       {"Auth"}},
      {{"lighttpd"}, "url.rewrite-once", "\n", {"\"^/\" => " + page}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {site, "--auth", users, "--host-name", "www.example.org", "--run-dir",
                             run, "--socket", socket});
    SCOPED_TRACE(args[1] + " " + args.back());
    Tool config = zvsite(args);
    ASSERT_EQ(config.status, 0) << config.err;
    std::string block = blockOf(config.out, c.start, c.end);
    ASSERT_NE(block, "") << config.out;
    for (const std::string& part : c.holds) EXPECT_TRUE(contains(block, part)) << part << block;
    for (const std::string& part : c.lacks) EXPECT_FALSE(contains(block, part)) << part << block;
    // Nothing of the site's folder is served as files, and the commands
    // still ask for the password.
    EXPECT_FALSE(contains(config.out, site + "/docs")) << config.out;
    EXPECT_TRUE(contains(config.out, users)) << config.out;
    if (args[1] == "apache") {
      EXPECT_TRUE(contains(config.out, "RewriteRule \"^/(?!cgi-bin/)\" " + page + " [PT]\n"))
          << config.out;
    }
  }
  char target[PATH_MAX] = {};
  ASSERT_GT(readlink((run + "/zv-pages/zvpage.cgi").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), ZvsiteServer::program());

  // An embedded site's pages stay its docs/.
  ASSERT_EQ(zvsite({"create", root.file("files")}).status, 0);
  Tool files = zvsite({"config", "nginx", root.file("files"), "--host-name", "www.example.org",
                       "--run-dir", root.file("run2")});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_TRUE(contains(files.out, "root \"" + root.file("files") + "/docs\";")) << files.out;
  EXPECT_FALSE(contains(files.out, "zvpage")) << files.out;
}

TEST(WebServerConfig, FastCgiOwnsItsSocketFromStartToStop) {
  TempDir root("zv-fastcgi");
  ASSERT_EQ(zvsite({"create", root.file("site")}).status, 0);
  std::string socket = root.file("fcgi.socket");
  std::string log = root.file("log");

  // A socket a killed predecessor left is taken over.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = addressOf(socket);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);
  ASSERT_TRUE(isSocket(socket));
  ASSERT_FALSE(answersOn(socket));

  FastCgi running(root.file("site"), socket, log);
  ASSERT_TRUE(running.waitForSocket(socket)) << readFile(log);
  struct stat status;
  ASSERT_EQ(stat(socket.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u);
  // Nor does a second program take a socket that one answers on.
  Tool second = zvsite({"fastcgi", root.file("site"), "--socket", socket});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(contains(second.err, "another program answers on")) << second.err;
  EXPECT_EQ(running.stop(SIGTERM), 0) << readFile(log);
  EXPECT_FALSE(isSocket(socket));

  writeFile(socket, "not a socket");
  mkdir(root.file("empty").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } refused[] = {
      {{"fastcgi", root.file("site"), "--socket", socket}, "is not a socket"},
      {{"fastcgi", root.file("site"), "--socket", root.file("a:1")}, "holds no ':'"},
      {{"fastcgi", root.file("empty"), "--socket", root.file("s")}, "holds no site"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    Tool run = zvsite(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.why)) << run.err;
  }
  EXPECT_EQ(readFile(socket), "not a socket");
}

TEST(WebServerConfig, BcryptHashesOnRequest) {
  TempDir root("zv-config");
  std::string file = root.file("users");
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", file, "--hash", "bcrypt"}, "pass one\n").status,
            0);
  ASSERT_EQ(zvsite({"user", "add", "u2", "--auth", file}, "pass two\n").status, 0);
  std::string text = readFile(file);
  ASSERT_EQ(text.substr(0, 7), "u1:$2y$") << text;
  std::string hash = text.substr(3, text.find('\n') - 3);
  EXPECT_TRUE(passwordMatches("pass one", hash));
  EXPECT_FALSE(passwordMatches("pass two", hash));
  EXPECT_TRUE(contains(text, "\nu2:$y$")) << text;
  EXPECT_EQ(zvsite({"user", "add", "u3", "--auth", file, "--hash", "md5"}, "x\n").status, 2);
}

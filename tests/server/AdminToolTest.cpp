// zvsite as a person runs it: each subcommand as a process, serve's shutdown
// down to the last process it started, and the password prompt in a real
// terminal (tmux).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVclient.h"
#include "server/admin/Htpasswd.h"
#include "server/store/Site.h"
#include "server/store/SiteStore.h"
#include "tests/support/CommandOutput.h"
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

// The processes below `root`, from /proc.
std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      if (pid <= 0 || found.count(pid)) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
      if (found.count(parent)) {
        found.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  found.erase(root);
  return found;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A socket that holds a free port of `address` (IPv4), listening or only
// bound; closed with the object.
class HeldPort {
 public:
  HeldPort(const char* address, bool listening) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    socklen_t size = sizeof where;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        (listening && listen(fd, 1) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0)
      return;
    port = std::to_string(ntohs(where.sin_port));
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int fd = -1;
  std::string port;
};

// Runs `zvsite serve` in the background until stop().
class Serving {
 public:
  explicit Serving(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::vector<std::string> all{ZvsiteServer::program(), "serve"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !contains(output, "press Ctrl-C")) {
      pollfd wait{out[0], POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
  }
  ~Serving() { stop(SIGKILL); }

  // Sends `signal` and waits for zvsite to end; its exit status, or -1.
  int stop(int signal) {
    if (child <= 0) return -1;
    kill(child, signal);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t child = -1;
  std::string output;
};

// A tmux server of its own for one test, killed with the test.
class Terminal {
 public:
  Terminal() : socket("zvsite-test-" + std::to_string(getpid())) {}
  ~Terminal() { tmux("kill-server"); }
  int tmux(const std::string& args) {
    return system(("tmux -L " + socket + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string screen() {
    return runCommand("tmux -L " + socket + " capture-pane -p -t zv").text;
  }
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (contains(screen(), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket;
};

}  // namespace

TEST(AdminTool, HelpForTheToolAndEachSubcommand) {
  Tool help = zvsite({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"create", "serve", "user", "check", "maintain", "settings"})
    EXPECT_TRUE(contains(help.out, name)) << name;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"create", "--help"}, {"DIR", "--name"}},
      {{"serve", "--help"},
       {"DIR", "--port", "--auth", "--cgi", "--name", "--listen", "--tls-cert", "--tls-key",
        "--allow-plain-http", "--log", "--idle-timeout", "--rate-limit", "--auth-failures",
        "--rate-limit-addresses"}},
      {{"user", "add", "--help"}, {"NAME", "--auth"}},
      {{"user", "remove", "--help"}, {"NAME", "--auth"}},
      {{"check", "--help"}, {"DIR", "--repair", "--full"}},
      {{"maintain", "--help"}, {"DIR", "pack"}},
      {{"settings", "--help"}, {"DIR", "lock-expiry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Tool run = zvsite(c.args);
    EXPECT_EQ(run.status, 0);
    for (const std::string& word : c.mentions) EXPECT_TRUE(contains(run.out, word)) << word;
  }
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                {"frobnicate"},
                                                {"create"},
                                                {"serve", "x", "--port", "70000"},
                                                {"serve", "x", "--host-name", "evil.example/x"},
                                                {"serve", "x", "--host-name", "a b"},
                                                {"serve", "x", "--name", "a\"b"},
                                                {"serve", "x", "--listen", "localhost:8080"},
                                                {"serve", "x", "--idle-timeout", "0"},
                                                {"serve", "x", "--rate-limit", "5"},
                                                {"serve", "x", "--auth", "f", "--rate-limit", "-1"},
                                                {"serve", "x", "--auth", "f", "--rate-limit", "x"},
                                                {"serve", "x", "--auth", "f", "--auth-failures", "0"},
                                                {"serve", "x", "--auth", "f",
                                                 "--rate-limit-addresses", "1"},
                                                {"user"},
                                                {"user", "add", "u1"}}) {
    Tool run = zvsite(wrong);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, 8), "zvsite: ") << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(AdminTool, CreateMakesASiteOnlyWhereNothingIs) {
  TempDir root("zv-admin");
  Tool made = zvsite({"create", root.file("s"), "--name", "My <Site>"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(contains(made.out, "zvsite serve " + root.file("s")));
  EXPECT_TRUE(contains(readFile(root.file("s/docs/index.html")), "<title>My &lt;Site&gt;</title>"));
  Tool again = zvsite({"create", root.file("s")});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "zvsite: ")) << again.err;
  EXPECT_TRUE(contains(again.err, "not empty")) << again.err;
  Tool settings = zvsite({"settings", root.file("s")});
  EXPECT_EQ(settings.out, "homepages=/index.html\nlock-expiry=0\nname=My <Site>\n");
}

// The name goes into the sample page; with the error tag in it, the page
// could never be checked out.
TEST(AdminTool, CreateRefusesANameThatWouldBreakItsSamplePage) {
  TempDir root("zv-admin");
  for (const char* name : {"ZV_ERROR:5:x", "a\tb"}) {
    SCOPED_TRACE(name);
    Tool made = zvsite({"create", root.file("s"), "--name", name});
    EXPECT_EQ(made.status, 1);
    EXPECT_TRUE(contains(made.err, "name may not hold")) << made.err;
    EXPECT_FALSE(Site::isSite(root.file("s")));
  }
}

TEST(AdminTool, CreateRefusesAStoreItCannotKeepASiteIn) {
  TempDir root("zv-admin");
  const struct {
    const char* store;
    const char* message;
  } cases[] = {
      {"postgresql:///zv?host=/nowhere&password=secret", "carries a password"},
      {"postgresql://u:secret@localhost/zv", "carries a password"},
      {"mysql://localhost/zv", "--store takes embedded or a postgresql:// connection URI"},
      {"postgresql:///zv?host=/nowhere/at/all", "connecting to the site's database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    Tool made = zvsite({"create", root.file("s"), "--store", c.store});
    EXPECT_EQ(made.status, 1);
    EXPECT_TRUE(contains(made.err, c.message)) << made.err;
    EXPECT_FALSE(isSiteFolder(root.file("s")));
  }
}

TEST(AdminTool, UsersAreHashedNeverStoredInClear) {
  TempDir root("zv-admin");
  std::string file = root.file("htpasswd");
  EXPECT_EQ(zvsite({"user", "add", "u1", "--auth", file}, "pass one\n").status, 0);
  EXPECT_EQ(zvsite({"user", "add", "u2", "--auth", file}, "pass two\n").status, 0);
  EXPECT_EQ(zvsite({"user", "add", "u1", "--auth", file}, "changed\n").status, 0);
  std::string text = readFile(file);
  EXPECT_FALSE(contains(text, "pass") || contains(text, "changed")) << text;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(lines[0].substr(0, 6), "u1:$y$");
  EXPECT_TRUE(passwordMatches("changed", lines[0].substr(3)));
  EXPECT_FALSE(passwordMatches("pass one", lines[0].substr(3)));
  EXPECT_TRUE(passwordMatches("pass two", lines[1].substr(3)));

  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* why;
  } refused[] = {
      {{"user", "add", "a:b", "--auth", file}, "pw\n", "user name"},
      {{"user", "add", "#ops", "--auth", file}, "pw\n", "user name"},
      {{"user", "add", "bob.", "--auth", file}, "pw\n", "user name"},
      {{"user", "add", "...", "--auth", file}, "pw\n", "user name"},
      {{"user", "add", "u3", "--auth", file}, "\n", "empty"},
      {{"user", "add", "u3", "--auth", file}, "", "no password"},
      {{"user", "remove", "u9", "--auth", file}, "", "not in"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    Tool run = zvsite(c.args, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.why)) << run.err;
  }
  EXPECT_EQ(zvsite({"user", "remove", "u1", "--auth", file}).status, 0);
  std::string left = readFile(file);
  EXPECT_EQ(left.substr(0, 3), "u2:");
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1);
}

// The list gives the names in the file's order and nothing of the hashes.
TEST(AdminTool, UserListShowsNamesOnly) {
  TempDir root("zv-admin");
  std::string file = root.file("htpasswd");
  Tool missing = zvsite({"user", "list", "--auth", file});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "No such file")) << missing.err;
  for (const char* name : {"zoe", "alice", "bob"}) {
    ASSERT_EQ(zvsite({"user", "add", name, "--auth", file}, "secret\n").status, 0);
  }
  ASSERT_EQ(zvsite({"user", "remove", "alice", "--auth", file}).status, 0);
  Tool list = zvsite({"user", "list", "--auth", file});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "zoe\nbob\n");
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(zvsite({"user", "list"}).status, 2);
}

TEST(AdminTool, VersionNamesTheProgramAndItsRelease) {
  Tool version = zvsite({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zvsite ") + ZVSITE_VERSION + "\n");
}

TEST(AdminTool, ThePasswordPromptDoesNotEchoInATerminal) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir root("zv-admin");
  std::string file = root.file("htpasswd");
  Terminal terminal;
  ASSERT_EQ(terminal.tmux("new-session -d -s zv -x 100 -y 10 \"" + ZvsiteServer::program() +
                          " user add u1 --auth " + file + "; echo exit=\\$?; sleep 60\""),
            0);
  ASSERT_TRUE(terminal.waitFor("password for u1:")) << terminal.screen();
  terminal.tmux("send-keys -t zv 'hidden words' Enter");
  ASSERT_TRUE(terminal.waitFor("again:")) << terminal.screen();
  terminal.tmux("send-keys -t zv 'hidden words' Enter");
  ASSERT_TRUE(terminal.waitFor("exit=0")) << terminal.screen();
  EXPECT_FALSE(contains(terminal.screen(), "hidden")) << terminal.screen();
  std::string line = readFile(file);
  ASSERT_EQ(line.substr(0, 3), "u1:");
  EXPECT_TRUE(passwordMatches("hidden words", line.substr(3, line.size() - 4)));

  terminal.tmux("kill-session -t zv");
  ASSERT_EQ(terminal.tmux("new-session -d -s zv -x 100 -y 10 \"" + ZvsiteServer::program() +
                          " user add u2 --auth " + file + "; echo exit=\\$?; sleep 60\""),
            0);
  ASSERT_TRUE(terminal.waitFor("password for u2:"));
  terminal.tmux("send-keys -t zv 'one' Enter");
  ASSERT_TRUE(terminal.waitFor("again:"));
  terminal.tmux("send-keys -t zv 'other' Enter");
  ASSERT_TRUE(terminal.waitFor("exit=1")) << terminal.screen();
  EXPECT_TRUE(contains(terminal.screen(), "the two passwords differ"));
  EXPECT_FALSE(contains(readFile(file), "u2:"));
}

TEST(AdminTool, MaintainPacksTheHistory) {
  TempDir root("zv-admin");
  std::string site = root.file("s");
  ASSERT_EQ(zvsite({"create", site}).status, 0);
  Tool packed = zvsite({"maintain", site + "/"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out,
            "history packed: 3 object(s) in one pack; 3 loose object(s) and 0 older pack(s) "
            "removed\n");
  std::string git = "git -C '" + site + "/.zv/history.git' ";
  CommandOutput count = runCommand(git + "count-objects -v");
  EXPECT_TRUE(contains(count.text, "count: 0\n")) << count.text;
  EXPECT_TRUE(contains(count.text, "packs: 1\n")) << count.text;
  EXPECT_EQ(runCommand(git + "fsck --strict").status, 0);
  EXPECT_EQ(zvsite({"check", "--full", site}).status, 0);
  Tool again = zvsite({"maintain", site});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(runCommand(git + "count-objects -v").text, count.text);
  Tool missing = zvsite({"maintain", root.file("nothing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "holds no site"));
}

TEST(AdminTool, MaintainAutoPacksOnlyWhenDue) {
  TempDir root("zv-admin");
  std::string site = root.file("s");
  ASSERT_EQ(zvsite({"create", site}).status, 0);
  std::string git = "git -C '" + site + "/.zv/history.git' ";
  const std::string notDue =
      "nothing to pack: too few loose objects (see the site setting auto-pack)\n";
  struct Case {
    const char* setting;  // nullptr: the default threshold
    std::string out;
    const char* packs;
  } cases[] = {
      {nullptr, notDue, "packs: 0\n"},
      {"auto-pack=0", notDue, "packs: 0\n"},
      {"auto-pack=4", notDue, "packs: 0\n"},
      {"auto-pack=3",
       "history packed: 3 object(s) in a new pack; 3 loose object(s) and 0 older pack(s) "
       "removed\n",
       "packs: 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "default");
    if (c.setting != nullptr) {
      ASSERT_EQ(zvsite({"settings", site, c.setting}).status, 0);
    }
    Tool run = zvsite({"maintain", "--auto", site});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(contains(runCommand(git + "count-objects -v").text, c.packs));
  }
  EXPECT_EQ(runCommand(git + "fsck --strict").status, 0);
  for (const char* refused : {"auto-pack=", "auto-pack=-1", "auto-pack=12x", "auto-pack=9999999999"}) {
    Tool run = zvsite({"settings", site, refused});
    EXPECT_EQ(run.status, 1) << refused;
    EXPECT_TRUE(contains(run.err, "auto-pack is a number of loose objects (0: never)")) << run.err;
  }
}

TEST(AdminTool, CheckSaysWhetherTheSiteIsSound) {
  TempDir root("zv-admin");
  std::string site = root.file("s");
  ASSERT_EQ(zvsite({"create", site}).status, 0);
  Tool sound = zvsite({"check", site});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out,
            "replayed 1 commit(s) since the last check\nhistory, index and live site agree\n");
  writeFile(site + "/docs/index.html", "changed behind the server's back");
  Tool found = zvsite({"check", site});
  EXPECT_EQ(found.status, 1);
  EXPECT_EQ(found.out,
            "replayed 0 commit(s) since the last check\n"
            "problem: /index.html differs from its version 1\n"
            "1 problem(s); zvsite check --repair fixes them\n");
  Tool full = zvsite({"check", "--full", site});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(contains(full.out, "replayed 1 commit(s)\nproblem: /index.html differs"));
  Tool repaired = zvsite({"check", "--repair", site});
  EXPECT_EQ(repaired.status, 0);
  EXPECT_TRUE(contains(repaired.out, "repaired; history, index and live site agree"));
  EXPECT_TRUE(contains(readFile(site + "/docs/index.html"), "<!DOCTYPE html>"));
  Tool missing = zvsite({"check", root.file("nothing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "holds no site"));
}

TEST(AdminTool, SettingsAreCheckedBeforeTheyAreSaved) {
  TempDir root("zv-admin");
  std::string site = root.file("s");
  ASSERT_EQ(zvsite({"create", site}).status, 0);
  Tool set = zvsite({"settings", site, "lock-expiry=3600", "homepages=start.html;/sub/home.html",
                     "admins=alice,carol"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_TRUE(contains(set.out, "lock-expiry=3600\n"));
  EXPECT_TRUE(contains(set.out, "homepages=/start.html;/sub/home.html\n"));
  EXPECT_TRUE(contains(set.out, "admins=alice,carol\n"));
  for (const char* wrong :
       {"lock-expiry=soon", "lock-expiry=-1", "homepages=../x.html", "homepages=", "colour=blue",
        "name=", "novalue", "admins=#ops", "name=ZV_ERROR:5:x"}) {
    SCOPED_TRACE(wrong);
    Tool run = zvsite({"settings", site, wrong});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(contains(zvsite({"settings", site}).out, "lock-expiry=3600\n"));
}

TEST(AdminTool, ServeLeavesNothingRunningAfterCtrlC) {
  TempDir root("zv-admin");
  for (const char* name : {"default", "shop"})
    ASSERT_EQ(zvsite({"create", root.file("sites/" + std::string(name))}).status, 0);
  for (bool cgi : {false, true}) {
    SCOPED_TRACE(cgi ? "CGI" : "FastCGI");
    std::vector<std::string> args{root.file("sites"), "--port", "0"};
    if (cgi) args.push_back("--cgi");
    Serving serving(args);
    ASSERT_TRUE(contains(serving.output, "press Ctrl-C to stop")) << serving.output;
    EXPECT_TRUE(contains(serving.output, "site shop: base URL http://127.0.0.1:"))
        << serving.output;
    EXPECT_TRUE(contains(serving.output, "/shop, CGI suffix /shop\n")) << serving.output;
    EXPECT_TRUE(contains(serving.output, "site shop: view http://127.0.0.1:"));
    EXPECT_TRUE(contains(serving.output, "/cgi-bin/zvview.cgi/shop\n")) << serving.output;
    EXPECT_TRUE(contains(serving.output, "no authentication (usr= is trusted)"));
    // lighttpd's log is in the run folder while it runs, and goes with it.
    const std::string label = "lighttpd log: ";
    size_t begin = serving.output.find(label);
    ASSERT_NE(begin, std::string::npos) << serving.output;
    begin += label.size();
    std::string log = serving.output.substr(begin, serving.output.find('\n', begin) - begin);
    EXPECT_EQ(log.rfind("/tmp/zvsite-serve.", 0), 0u) << log;
    EXPECT_TRUE(contains(readFile(log), "server started")) << log;
    std::set<pid_t> started = descendants(serving.child);
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(serving.stop(SIGINT), 0);
    for (pid_t pid : started) EXPECT_TRUE(gone(pid)) << pid;
    EXPECT_NE(access(log.c_str(), F_OK), 0) << log;
  }
  // Nor does its run folder stay behind.
  for (const std::string& entry : directoryEntries("/tmp")) {
    if (entry.rfind("zvsite-serve.", 0) != 0) continue;
    EXPECT_FALSE(contains(readFile("/tmp/" + entry + "/lighttpd.conf"), root.path())) << entry;
  }
}

TEST(AdminTool, ServeRefusesWhatItCannotServe) {
  TempDir root("zv-admin");
  Tool empty = zvsite({"serve", root.path(), "--port", "0"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(contains(empty.err, "holds no site"));
  ASSERT_EQ(zvsite({"create", root.file("s")}).status, 0);
  Tool noAuth = zvsite({"serve", root.file("s"), "--auth", root.file("missing")});
  EXPECT_EQ(noAuth.status, 1);
  EXPECT_TRUE(contains(noAuth.err, "zvsite user add"));
  // An htpasswd file in the live site would be served with it.
  std::string served = root.file("s/docs/users");
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", served}, "secret\nsecret\n").status, 0);
  Serving exposed({root.file("s"), "--port", "0", "--auth", served});
  EXPECT_FALSE(contains(exposed.output, "press Ctrl-C")) << exposed.output;
  EXPECT_EQ(exposed.stop(SIGTERM), 1);
}

// IPv6: lighttpd binds the bracketed address, the client settings carry it
// in brackets, and the scripts take it as a Host of theirs.
TEST(AdminTool, ServeListensOnAnIpv6Address) {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  bool ipv6 =
      probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) close(probe);
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  TempDir root("zv-admin");
  ASSERT_EQ(zvsite({"create", root.file("s")}).status, 0);
  Serving serving({root.file("s"), "--listen", "[::1]:0"});
  ASSERT_TRUE(contains(serving.output, "press Ctrl-C")) << serving.output;
  std::string marker = "server host: ";
  size_t at = serving.output.find(marker);
  ASSERT_NE(at, std::string::npos) << serving.output;
  std::string host =
      serving.output.substr(at + marker.size(), serving.output.find('\n', at) - at - marker.size());
  EXPECT_EQ(host.rfind("[::1]:", 0), 0u) << host;
  EXPECT_TRUE(contains(serving.output, "base URL: http://" + host + "\n")) << serving.output;
  EXPECT_EQ(runCommand("curl -sS -g http://" + host + "/index.html").text,
            readFile(root.file("s/docs/index.html")));
  std::string init = runCommand(
                         "curl -sS -g -H 'Content-Type: application/x-zelvion' --data-binary "
                         "'cmd=init&usr=u1' http://" +
                         host + "/cgi-bin/zelvion.cgi/")
                         .text;
  EXPECT_EQ(init.substr(0, init.find('\n')), "http://" + host) << init;
  EXPECT_EQ(serving.stop(SIGTERM), 0);
}

// Each of these is refused before lighttpd starts, with exit 1 and the
// reason, and nothing is printed for a client. The wildcard port is held
// without listening, so nothing is open to the network while the test runs.
TEST(AdminTool, ServeRefusesUnsafeOrImpossibleListening) {
  TempDir root("zv-admin");
  std::string site = root.file("s"), quoted = root.file("a\"b"), users = root.file("users");
  std::string newline = root.file("cert\n");
  ASSERT_EQ(zvsite({"create", site}).status, 0);
  ASSERT_EQ(zvsite({"create", quoted}).status, 0);
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", users}, "secret\n").status, 0);
  ASSERT_TRUE(writeFile(newline, "not a certificate"));
  HeldPort busy("127.0.0.1", true);
  HeldPort everywhere("0.0.0.0", false);
  ASSERT_NE(busy.port, "");
  ASSERT_NE(everywhere.port, "");
  const std::string plain = " without TLS sends every password, readable, across the network";
  struct Case {
    std::string dir;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {site, {"--port", busy.port}, "port " + busy.port + " on 127.0.0.1 is in use"},
      {site,
       {"--listen", "127.0.0.1:" + busy.port},
       "port " + busy.port + " on 127.0.0.1 is in use"},
      {site, {"--listen", "127.0.0.1:" + busy.port, "--port", "8080"}, "disagree"},
      {site,
       {"--listen", "0.0.0.0:" + everywhere.port, "--auth", users},
       "--auth on 0.0.0.0" + plain},
      {site, {"--listen", "[::]:" + everywhere.port, "--auth", users}, "--auth on ::" + plain},
      {site, {"--listen", "192.0.2.1", "--auth", users}, "--auth on 192.0.2.1" + plain},
      // Allowed, it goes on to listen, and finds the port taken.
      {site,
       {"--listen", "0.0.0.0:" + everywhere.port, "--auth", users, "--allow-plain-http"},
       "port " + everywhere.port + " on 0.0.0.0 is in use"},
      {site, {"--tls-cert", users}, "--tls-cert and --tls-key go together"},
      {site, {"--tls-cert", root.file("none"), "--tls-key", root.file("none")}, "cannot read"},
      // What would break out of a string in lighttpd's configuration.
      {site,
       {"--port", "0", "--tls-cert", newline, "--tls-key", newline},
       "the certificate's path holds a quote, backslash or control character"},
      {quoted, {"--port", "0"}, "the site's path holds a quote, backslash or control character"},
      {site,
       {"--port", "0", "--log", root.file("none/log")},
       "cannot write " + root.file("none/log")},
      // What must not be served to anyone.
      {site, {"--port", "0", "--log", site + "/docs/log"}, "lies in " + site + "/docs/"},
      {site,
       {"--port", "0", "--tls-cert", users, "--tls-key", site + "/docs/index.html"},
       "lies in " + site + "/docs/"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"serve", c.dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[2] + " " + args[3]);
    Tool run = zvsite(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, 8), "zvsite: ") << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(AdminTool, UserChangesKeepThePasswordFilesPermissions) {
  TempDir root("zv-admin");
  std::string file = root.file("htpasswd");
  auto bits = [&file]() {
    struct stat status;
    return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 01000u;
  };
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", file}, "one\n").status, 0);
  EXPECT_EQ(bits(), 0640u);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(zvsite({"user", "add", "u2", "--auth", file}, "two\n").status, 0);
  EXPECT_EQ(bits(), 0600u);
  ASSERT_EQ(zvsite({"user", "add", "u1", "--auth", file}, "changed\n").status, 0);
  EXPECT_EQ(bits(), 0600u);
  ASSERT_EQ(zvsite({"user", "remove", "u2", "--auth", file}).status, 0);
  EXPECT_EQ(bits(), 0600u);
}

// The history, the database and the scratch files are the owner's alone,
// in a new site and, once it is opened, in one made before. A resident
// FastCGI script keeps the database's -wal and -shm while it runs.
TEST(AdminTool, OnlyTheOwnerReachesTheSitesPrivateFiles) {
  ZvsiteServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::string site = server.siteDir();
  auto bits = [](const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 01000u;
  };
  struct Expected {
    const char* path;
    unsigned bits;
  } expected[] = {{"/.zv", 0700},      {"/.zv/tmp", 0700},         {"/.zv/site.db", 0600},
                  {"/.zv/lock", 0600}, {"/.zv/site.db-wal", 0600}, {"/.zv/site.db-shm", 0600},
                  {"/docs", 0755},     {"/docs/a.html", 0644}};
  for (const char* when : {"new", "made before"}) {
    SCOPED_TRACE(when);
    TempDir work("zv-admin-work");
    ZVclient client;
    client.setTransferPause(0);
    ASSERT_EQ(client.init("demo", server.host().c_str(), "/", "u1", work.path().c_str(), nullptr,
                          nullptr),
              0)
        << client.errorMessage();
    writeFile(work.file("a.html"), when);
    ASSERT_EQ(client.put("/a.html", work.file("a.html").c_str(), when), 0) << client.errorMessage();
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.path);
      EXPECT_EQ(bits(site + e.path), e.bits);
    }
    server.stop();
    for (const char* path : {"/.zv", "/.zv/tmp"}) chmod((site + path).c_str(), 0755);
    for (const char* path : {"/.zv/site.db", "/.zv/site.db-wal", "/.zv/site.db-shm"})
      chmod((site + path).c_str(), 0644);
    ASSERT_TRUE(server.start()) << server.log();
  }
}

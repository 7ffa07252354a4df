// The site server beside its peers, each started here on 127.0.0.1 at a port
// chosen at run time and stopped when the program ends:
//   zvsite-fcgi       zvsite serve (lighttpd, FastCGI), through libzvclient
//   zvsite-cgi        the same with --cgi: a process per command
//   zvsite-fcgi-auth  FastCGI with --auth (basic authentication, one user)
//                     (both on copies of the first site)
//   svnserve          a Subversion repository (svnadmin create) served by
//                     svnserve -d without authentication (anonymous writes),
//                     driven by the svn and svnmucc programs, one per command
//   svnserve-auth     the same repository by a second svnserve that asks for a
//                     user and password (a passwd file)
//   webdav            lighttpd's mod_webdav over a folder (locks in its SQLite
//                     database, no history), driven by HTTP requests made here
//   webdav+sync       for reference, check-outs only: the same with the local
//                     file synced and renamed into place, as our client does
// Every command takes a new connection, as a desktop client makes them: ours
// with one ZVclient per client thread (the library connects anew for every
// command), svn a new process, WebDAV a new socket.
//
// Works, on the same documents everywhere (a 5 KiB text of 72-byte lines):
//   check-out/5KB     the document into a local file (get; svn cat; GET)
//   check-in/5KB      a changed document from a local file (put; svnmucc put; PUT)
//   check-in/1MB      the same at 1 MiB
//   lock+unlock       one lock and its release, counted as one command
//                     (handlelock; svn lock and svn unlock; LOCK and UNLOCK)
//   log/N             the history of a document of N versions (getLogData;
//                     svn log)
//   diff/last-two     the difference between its last two versions
//                     (getDiffData; svn diff -r); WebDAV keeps no history
// each with one client and with eight at once (c1, c8); with eight, each
// client checks in and locks a document of its own, as eight people would.
// svnserve without authentication cannot lock (a lock needs a user).
//
// Server CPU is the CPU time of the server's processes and everything they
// started and reaped (/proc/PID/stat and the threads' schedstat), read before
// and after each batch; client CPU is this process's and its reaped children's
// (getrusage), i.e. the svn programs for Subversion. Storage per version is
// the growth of the server's store (du: allocated blocks) over N-1 one-line
// edits of one document, as written and, for zvsite, after `zvsite maintain`
// when the program has that command.
//
// Rounds are interleaved: each round runs one batch of every work for every
// server in turn, the order of the servers turning round after round. Output:
// comment lines starting with '#', then one line per batch:
//   server/<work>/c<clients> TAB <server> TAB <wall s per command> TAB
//   <server CPU s per command> TAB <client CPU s per command>
// and one per store:
//   storage TAB <server> TAB <versions> TAB <bytes per version> TAB
//   <bytes per version after maintain, or "-">
//
//   zvbench_peers [--rounds N] [--versions N] [--smoke]
// --rounds: rounds (default 3); --versions: versions of the logged document
// (default 100); --smoke: tiny batches and one round, to see it works. A peer
// whose programs are not installed is left out with a comment line.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVclient.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

extern char** environ;

namespace {

constexpr size_t smallDocument = 5 << 10;
constexpr size_t lineBytes = 72;
constexpr int maxClients = 8;
constexpr int startSeconds = 10;
constexpr int replySeconds = 60;
// zvsite refuses a diff at once while the site's two parse children are busy.
constexpr int busyError = 503;
constexpr int busyPauseMillis = 2;
constexpr int rateLimit = 100000;
const char* const benchUser = "bench";
const char* const benchPassword = "secret";

struct Settings {
  int rounds = 3;
  int versions = 100;
  bool smoke = false;
  size_t largeDocument = 1 << 20;
  // Clients at once in the concurrent batches.
  int clients = maxClients;
};

enum class Work { checkOut, checkIn, checkInLarge, lockUnlock, log, diff };

std::string workName(Work work, const Settings& settings) {
  switch (work) {
    case Work::checkOut:
      return "check-out/5KB";
    case Work::checkIn:
      return "check-in/5KB";
    case Work::checkInLarge:
      return settings.largeDocument == (1u << 20)
                 ? "check-in/1MB"
                 : "check-in/" + std::to_string(settings.largeDocument) + "B";
    case Work::lockUnlock:
      return "lock+unlock";
    case Work::log:
      return "log/" + std::to_string(settings.versions);
    case Work::diff:
      return "diff/last-two";
  }
  return "";
}

// A text of `size` bytes in 72-byte lines; `serial` changes its first line,
// `edit` replaces one line further down (a one-line edit).
std::string document(size_t size, long serial, int edit = -1) {
  std::string text(size, 'a');
  unsigned state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    text[i] = i % lineBytes == lineBytes - 1 ? '\n' : static_cast<char>('a' + (state >> 16) % 26);
  }
  std::string head = "version " + std::to_string(serial);
  text.replace(0, head.size(), head);
  if (edit >= 0) {
    size_t lines = size / lineBytes;
    size_t at = (1 + static_cast<size_t>(edit) % (lines - 1)) * lineBytes;
    std::string line = "edit " + std::to_string(edit);
    text.replace(at, line.size(), line);
  }
  return text;
}

// Document names: one of each kind per client slot, and the logged one.
std::string slotDoc(const char* kind, int slot) {
  return std::string(kind) + std::to_string(slot) + ".txt";
}
const char* const loggedDoc = "log.txt";

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU seconds of the process tree under `root`: each live process's threads
// (schedstat, in ns) and what it reaped (cutime, cstime); a zombie by its own
// stat. Called between batches, so no process of the tree is in between.
double treeCpu(pid_t root) {
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  struct Entry {
    pid_t ppid;
    char state;
    double own;
    double reaped;
  };
  std::map<pid_t, Entry> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
      size_t end = stat.find(' ', at);
      if (end == std::string::npos) end = stat.size();
      fields.push_back(stat.substr(at, end - at));
      at = end + 1;
    }
    // fields[0] is the state (field 3 of proc(5)); utime is field 14.
    if (fields.size() < 15) continue;
    Entry e{static_cast<pid_t>(atoi(fields[1].c_str())), fields[0][0], 0, 0};
    e.own = (atof(fields[11].c_str()) + atof(fields[12].c_str())) / tick;
    e.reaped = (atof(fields[13].c_str()) + atof(fields[14].c_str())) / tick;
    all[pid] = e;
  }
  closedir(proc);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, e] : all) {
      if (tree.count(e.ppid) != 0 && tree.insert(pid).second) grew = true;
    }
  }
  double sum = 0;
  for (pid_t pid : tree) {
    auto found = all.find(pid);
    if (found == all.end()) continue;
    const Entry& e = found->second;
    double own = e.own;
    if (e.state != 'Z') {
      std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      double threads = 0;
      bool read = false;
      for (const std::string& task : directoryEntries(tasks)) {
        std::string line = readFile(tasks + "/" + task + "/schedstat");
        if (line.empty()) continue;
        threads += atof(line.c_str()) / 1e9;
        read = true;
      }
      if (read) own = threads;
    }
    sum += own + e.reaped;
  }
  return sum;
}

double clientCpu() {
  double sum = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage;
    getrusage(who, &usage);
    sum += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return sum;
}

// Bytes allocated under `dir`, as du counts them.
long long diskUsage(const std::string& dir) {
  static long long total;
  total = 0;
  nftw(
      dir.c_str(),
      [](const char*, const struct stat* info, int, FTW*) {
        total += static_cast<long long>(info->st_blocks) * 512;
        return 0;
      },
      16, FTW_PHYS);
  return total;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const std::string& name : directoryEntries("/proc")) {
    pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
    if (pid <= 0) continue;
    std::string stat = readFile("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    if (atoi(stat.c_str() + close + 4) == parent) children.push_back(pid);
  }
  return children;
}

// Is `program` on the PATH?
bool installed(const std::string& program) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Runs a program and waits for it: its standard output to `out` ("" for
// /dev/null), its errors to `err`; the exit status, or -1.
int runProgram(const std::vector<std::string>& args, const std::string& out,
               const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server program run here in the foreground, stopped with SIGTERM.
class Daemon {
 public:
  ~Daemon() { stop(); }
  bool start(std::vector<std::string> args, int port, const std::string& logPath) {
    pid_t parent = getpid();
    child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (child < 0) return false;
    return awaitListener(port, child, startSeconds);
  }
  void stop() {
    if (child <= 0) return;
    kill(child, SIGTERM);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
  }
  pid_t pid() const { return child; }

 private:
  pid_t child = -1;
};

// One server under test. start() makes its store, starts it and puts the
// documents there: slotDoc("doc"/"big"/"lock", 0..7) and loggedDoc with
// `versions` versions. run() does one command of a work for client `slot`;
// "" or why it failed.
class Peer {
 public:
  explicit Peer(std::string name) : name(std::move(name)) {}
  virtual ~Peer() = default;
  virtual bool start(const Settings& settings, std::string& why) = 0;
  virtual bool does(Work work) const = 0;
  virtual std::string run(Work work, int slot, long serial) = 0;
  virtual pid_t serverPid() const = 0;
  // The store's growth per version over the edits of the logged document,
  // set (measuredStore) by the peer that made the store; a peer that serves
  // a copy or the same repository leaves them.
  long long storagePerVersion = 0;
  long long storageAfterMaintain = -1;
  bool measuredStore = false;
  std::string note;
  // What the store's growth is made of, where the peer can tell.
  std::string breakdown;
  const std::string name;
  // Refusals that were retried (zvsite's busy parse children).
  std::atomic<long> retries{0};

 protected:
  // A file of this client slot in the scratch folder.
  std::string scratchFile(const TempDir& dir, const char* kind, int slot) const {
    return dir.file(std::string(kind) + std::to_string(slot));
  }
  size_t largeSize = 1 << 20;
};

class ZvsitePeer : public Peer {
 public:
  // With `original`, the site starts as a copy of that peer's (its documents
  // and their history), which saves making them again.
  ZvsitePeer(std::string name, bool cgi, bool auth, const ZvsitePeer* original = nullptr)
      : Peer(std::move(name)), scratch("zvbench-peers"), original(original) {
    ZvsiteServer::Options options;
    options.cgi = cgi;
    if (auth) {
      options.users = {{benchUser, benchPassword}};
      // One address sends every command here: a limit far above the rates
      // measured keeps the per-address check in the path without refusing.
      options.serveArgs = {"--rate-limit", std::to_string(rateLimit)};
    }
    server = std::make_unique<ZvsiteServer>(options);
    withAuth = auth;
    cgiMode = cgi;
  }

  bool start(const Settings& settings, std::string& why) override {
    largeSize = settings.largeDocument;
    if (original != nullptr) {
      // The site is made at the first start; serving stops while it is replaced.
      if (!server->start()) {
        why = "zvsite serve did not start\n" + server->log();
        return false;
      }
      server->stop();
      removeTree(server->siteDir());
      if (runProgram({"cp", "-a", original->server->siteDir(), server->siteDir()}, "",
                     scratch.file("cp.err")) != 0) {
        why = "cannot copy the site: " + readFile(scratch.file("cp.err"));
        return false;
      }
    }
    std::vector<pid_t> before = childrenOf(getpid());
    if (!server->start()) {
      why = "zvsite serve did not start\n" + server->log();
      return false;
    }
    for (pid_t child : childrenOf(getpid())) {
      if (std::find(before.begin(), before.end(), child) == before.end()) serve = child;
    }
    for (int slot = 0; slot < settings.clients; ++slot) {
      clients[slot] = std::make_unique<ZVclient>();
      ZVclient& client = *clients[slot];
      client.setTransferPause(0);
      if (client.init("bench", server->host().c_str(), "/", benchUser, scratch.path().c_str(),
                      withAuth ? benchUser : nullptr, withAuth ? benchPassword : nullptr) != 0)
        return failed(client, "init", why);
    }
    ZVclient& client = *clients[0];
    if (original != nullptr) {
      previous = original->previous;
      return true;
    }
    std::string local = scratch.file("setup");
    for (int slot = 0; slot < settings.clients; ++slot) {
      for (const char* kind : {"doc", "lock", "big"}) {
        writeFile(local, document(kind[0] == 'b' ? largeSize : smallDocument, 0));
        if (client.put(("/" + slotDoc(kind, slot)).c_str(), local.c_str(), "start") != 0)
          return failed(client, "put", why);
      }
    }
    writeFile(local, document(smallDocument, 0));
    std::string logged = std::string("/") + loggedDoc;
    if (client.put(logged.c_str(), local.c_str(), "start") != 0) return failed(client, "put", why);
    long long storeBefore = diskUsage(server->siteDir());
    long long historyBefore = diskUsage(server->siteDir() + "/.zv/history.git");
    long long liveBefore = diskUsage(server->siteDir() + "/docs");
    for (int edit = 1; edit < settings.versions; ++edit) {
      writeFile(local, document(smallDocument, 0, edit));
      if (client.put(logged.c_str(), local.c_str(), "one line") != 0)
        return failed(client, "put", why);
    }
    int edits = settings.versions - 1;
    storagePerVersion = (diskUsage(server->siteDir()) - storeBefore) / edits;
    long long history = (diskUsage(server->siteDir() + "/.zv/history.git") - historyBefore) / edits;
    long long live = (diskUsage(server->siteDir() + "/docs") - liveBefore) / edits;
    breakdown = "per version as written: history " + std::to_string(history) + " B, live folder " +
                std::to_string(live) + " B, the rest (database) " +
                std::to_string(storagePerVersion - history - live) + " B";
    measuredStore = true;
    if (!withAuth && !cgiMode) {
      // Without the command, "maintain --help" prints the program's own help
      // (exit 0), whose usage line does not name it.
      ZvsiteServer::ToolRun help = ZvsiteServer::tool({"maintain", "--help"});
      size_t usage = help.out.find("Usage:");
      if (help.status != 0 || usage == std::string::npos ||
          help.out.substr(usage, help.out.find('\n', usage) - usage).find("maintain") ==
              std::string::npos) {
        note = "zvsite has no maintain command";
      } else {
        ZvsiteServer::ToolRun maintained = ZvsiteServer::tool({"maintain", server->siteDir()});
        if (maintained.status == 0)
          storageAfterMaintain = (diskUsage(server->siteDir()) - storeBefore) / edits;
        else
          note = "zvsite maintain failed: " + maintained.err;
      }
    }
    if (client.get(logged.c_str(), local.c_str(), nullptr, nullptr, 0, 0) != 0)
      return failed(client, "get", why);
    std::string head = client.checkedOutVersion();
    size_t dot = head.rfind('.');
    if (dot == std::string::npos) {
      why = "no version in the check-out of " + logged;
      return false;
    }
    previous =
        logged + "," + head.substr(0, dot + 1) + std::to_string(atoi(head.c_str() + dot + 1) - 1);
    // The works check their own results by status; the first replies are
    // checked here once.
    if (client.getLogData(logged.c_str()) != 0) return failed(client, "log", why);
    std::string log(client.replyBody(), client.replyBody().length());
    if (std::count(log.begin(), log.end(), '\n') < settings.versions) {
      why = "the log holds fewer than " + std::to_string(settings.versions) + " versions";
      return false;
    }
    if (client.getDiffData(previous.c_str()) != 0) return failed(client, "diff", why);
    if (std::string(client.replyBody()).find("+edit ") == std::string::npos) {
      why = "the diff does not show the last edit";
      return false;
    }
    return true;
  }

  bool does(Work) const override { return true; }

  std::string run(Work work, int slot, long serial) override {
    ZVclient& client = *clients[slot];
    std::string local = scratchFile(scratch, "local", slot);
    int status = -1;
    switch (work) {
      case Work::checkOut:
        status =
            client.get(("/" + slotDoc("doc", slot)).c_str(), local.c_str(), nullptr, nullptr, 0, 0);
        break;
      case Work::checkIn:
      case Work::checkInLarge: {
        bool large = work == Work::checkInLarge;
        if (!writeFile(local, document(large ? largeSize : smallDocument, serial)))
          return "cannot write " + local;
        status = client.put(("/" + slotDoc(large ? "big" : "doc", slot)).c_str(), local.c_str(),
                            "bench");
        break;
      }
      case Work::lockUnlock: {
        std::string url = "/" + slotDoc("lock", slot);
        status = client.handlelock(url.c_str(), 1);
        if (status == 0) status = client.handlelock(url.c_str(), 0);
        break;
      }
      case Work::log:
        status = client.getLogData((std::string("/") + loggedDoc).c_str());
        break;
      case Work::diff:
        while ((status = client.getDiffData(previous.c_str())) != 0 &&
               client.ZVerrno(nullptr) == busyError) {
          ++retries;
          std::this_thread::sleep_for(std::chrono::milliseconds(busyPauseMillis));
        }
        break;
    }
    if (status == 0) return "";
    return "error " + std::to_string(client.ZVerrno(nullptr)) + " (" + client.errorMessage() + ")";
  }

  pid_t serverPid() const override { return serve; }

 private:
  bool failed(ZVclient& client, const char* what, std::string& why) {
    why = std::string(what) + ": error " + std::to_string(client.ZVerrno(nullptr)) + " (" +
          client.errorMessage() + ")\n" + server->log();
    return false;
  }

  std::unique_ptr<ZvsiteServer> server;
  TempDir scratch;
  bool withAuth = false;
  bool cgiMode = false;
  pid_t serve = -1;
  std::string previous;
  std::unique_ptr<ZVclient> clients[maxClients];
  const ZvsitePeer* original;
};

// The repository both svnserve peers serve, filled by the first to start.
struct SvnRepository {
  TempDir dir{"zvbench-svn"};
  bool made = false;
  bool filled = false;
  // Revisions of the logged document's last two versions.
  int head = 0;
  std::string repo() const { return dir.file("repo"); }
};

class SvnPeer : public Peer {
 public:
  SvnPeer(std::string name, bool auth, std::shared_ptr<SvnRepository> repository)
      : Peer(std::move(name)),
        withAuth(auth),
        shared(std::move(repository)),
        scratch("zvbench-svn-client") {}

  bool start(const Settings& settings, std::string& why) override {
    largeSize = settings.largeDocument;
    SvnRepository& r = *shared;
    if (!r.made) {
      if (!r.dir.made() ||
          runProgram({"svnadmin", "create", r.repo()}, "", r.dir.file("create.err")) != 0) {
        why = "svnadmin create failed: " + readFile(r.dir.file("create.err"));
        return false;
      }
      writeFile(r.dir.file("passwd"),
                std::string("[users]\n") + benchUser + " = " + benchPassword + "\n");
      writeFile(r.dir.file("open.conf"), "[general]\nanon-access = write\n");
      writeFile(r.dir.file("auth.conf"),
                "[general]\nanon-access = none\nauth-access = write\npassword-db = " +
                    r.dir.file("passwd") + "\n");
      r.made = true;
    }
    base = {"--non-interactive", "--no-auth-cache", "--config-dir", scratch.file("config")};
    if (withAuth) base.insert(base.end(), {"--username", benchUser, "--password", benchPassword});
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      port = LoopbackServer::unusedPort();
      started = daemon.start({"svnserve", "-d", "--foreground", "--listen-host", "127.0.0.1",
                              "--listen-port", std::to_string(port), "-r", r.repo(),
                              "--config-file", r.dir.file(withAuth ? "auth.conf" : "open.conf")},
                             port, r.dir.file(name + ".log"));
    }
    if (!started) {
      why = "svnserve did not start: " + readFile(r.dir.file(name + ".log"));
      return false;
    }
    root = "svn://127.0.0.1:" + std::to_string(port) + "/";
    if (r.filled) {
      note = "the same repository as the other svnserve";
      return true;
    }
    // One commit with every document, then one per edit of the logged one.
    std::vector<std::string> add = mucc("start");
    for (int slot = 0; slot < settings.clients; ++slot) {
      for (const char* kind : {"doc", "lock", "big"}) {
        std::string file = scratch.file(slotDoc(kind, slot));
        writeFile(file, document(kind[0] == 'b' ? largeSize : smallDocument, 0));
        add.insert(add.end(), {"put", file, root + slotDoc(kind, slot)});
      }
    }
    std::string local = scratch.file("setup");
    writeFile(local, document(smallDocument, 0));
    add.insert(add.end(), {"put", local, root + loggedDoc});
    if (!ran(add, "", why)) return false;
    long long storeBefore = diskUsage(r.repo());
    for (int edit = 1; edit < settings.versions; ++edit) {
      writeFile(local, document(smallDocument, 0, edit));
      std::vector<std::string> put = mucc("one line");
      put.insert(put.end(), {"put", local, root + loggedDoc});
      if (!ran(put, "", why)) return false;
    }
    storagePerVersion = (diskUsage(r.repo()) - storeBefore) / (settings.versions - 1);
    measuredStore = true;
    r.head = settings.versions;
    r.filled = true;
    std::string out = scratch.file("out");
    if (!ran(command({"svn", "diff", "-r",
                      std::to_string(r.head - 1) + ":" + std::to_string(r.head), root + loggedDoc}),
             out, why))
      return false;
    if (readFile(out).find("+edit ") == std::string::npos) {
      why = "svn diff does not show the last edit";
      return false;
    }
    return true;
  }

  // Without a user, svnserve refuses every lock.
  bool does(Work work) const override { return withAuth || work != Work::lockUnlock; }

  std::string run(Work work, int slot, long serial) override {
    std::string out;
    std::string local = scratchFile(scratch, "local", slot);
    std::vector<std::string> args;
    std::string url = root + slotDoc("doc", slot);
    switch (work) {
      case Work::checkOut:
        args = command({"svn", "cat", url});
        out = local;
        break;
      case Work::checkIn:
      case Work::checkInLarge: {
        bool large = work == Work::checkInLarge;
        if (!writeFile(local, document(large ? largeSize : smallDocument, serial)))
          return "cannot write " + local;
        args = mucc("bench");
        args.insert(args.end(), {"put", local, large ? root + slotDoc("big", slot) : url});
        break;
      }
      case Work::lockUnlock: {
        std::string lockUrl = root + slotDoc("lock", slot);
        std::string why;
        if (!ran(command({"svn", "lock", "-m", "a lock by the benchmark", lockUrl}), "", why, slot))
          return why;
        args = command({"svn", "unlock", lockUrl});
        break;
      }
      case Work::log:
        args = command({"svn", "log", root + loggedDoc});
        break;
      case Work::diff:
        args = command({"svn", "diff", "-r",
                        std::to_string(shared->head - 1) + ":" + std::to_string(shared->head),
                        root + loggedDoc});
        break;
    }
    std::string why;
    ran(args, out, why, slot);
    return why;
  }

  pid_t serverPid() const override { return daemon.pid(); }

 private:
  std::vector<std::string> command(std::vector<std::string> args) const {
    args.insert(args.end(), base.begin(), base.end());
    return args;
  }
  std::vector<std::string> mucc(const std::string& message) const {
    return command({"svnmucc", "-m", message});
  }
  bool ran(const std::vector<std::string>& args, const std::string& out, std::string& why,
           int slot = 0) {
    std::string err = scratchFile(scratch, "err", slot);
    if (runProgram(args, out, err) == 0) return true;
    why = args[0] + " " + args[1] + " failed: " + readFile(err);
    return false;
  }

  bool withAuth;
  std::shared_ptr<SvnRepository> shared;
  TempDir scratch;
  Daemon daemon;
  int port = 0;
  std::string root;
  std::vector<std::string> base;
};

// One HTTP/1.1 request on a new connection, the reply read to its end (the
// request asks the server to close). "" or why it failed; `status`, the
// reply's header and body.
std::string httpRequest(int port, const std::string& head, const std::string& body, int& status,
                        std::string& replyHead, std::string& replyBody) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket: " + std::string(strerror(errno));
  timeval limit{replySeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply;
  std::string why;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = "connect: " + std::string(strerror(errno));
  } else {
    for (size_t sent = 0; why.empty() && sent < request.size();) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        why = "send: " + std::string(strerror(errno));
      else
        sent += static_cast<size_t>(n);
    }
    char buffer[65536];
    while (why.empty()) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "recv: " + std::string(strerror(errno));
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!why.empty()) return why;
  size_t end = reply.find("\r\n\r\n");
  if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return "no HTTP reply";
  status = atoi(reply.c_str() + 9);
  replyHead = reply.substr(0, end + 2);
  replyBody = reply.substr(end + 4);
  return "";
}

class WebdavPeer : public Peer {
 public:
  // With `synced`, a check-out lands as ours does: in a temporary file that
  // is synced and renamed over the local file (for reference; check-outs only).
  explicit WebdavPeer(bool synced = false)
      : Peer(synced ? "webdav+sync" : "webdav"), dir("zvbench-webdav"), synced(synced) {}

  bool start(const Settings& settings, std::string& why) override {
    largeSize = settings.largeDocument;
    mkdir(dir.file("share").c_str(), 0755);
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      port = LoopbackServer::unusedPort();
      writeFile(dir.file("lighttpd.conf"),
                "server.modules = (\"mod_webdav\")\n"
                "server.document-root = \"" +
                    dir.file("share") +
                    "\"\n"
                    "server.bind = \"127.0.0.1\"\n"
                    "server.port = " +
                    std::to_string(port) +
                    "\n"
                    "server.errorlog = \"" +
                    dir.file("error.log") +
                    "\"\n"
                    "webdav.activate = \"enable\"\n"
                    "webdav.is-readonly = \"disable\"\n"
                    "webdav.sqlite-db-name = \"" +
                    dir.file("store/locks.db") + "\"\n");
      mkdir(dir.file("store").c_str(), 0755);
      started = daemon.start({"lighttpd", "-D", "-f", dir.file("lighttpd.conf")}, port,
                             dir.file("out.log"));
    }
    if (!started) {
      why = "lighttpd (mod_webdav) did not start: " + readFile(dir.file("error.log")) +
            readFile(dir.file("out.log"));
      return false;
    }
    for (int slot = 0; slot < settings.clients; ++slot) {
      for (const char* kind : {"doc", "lock", "big"}) {
        why = put(slotDoc(kind, slot), document(kind[0] == 'b' ? largeSize : smallDocument, 0));
        if (!why.empty()) return false;
      }
    }
    why = put(loggedDoc, document(smallDocument, 0));
    if (!why.empty()) return false;
    long long storeBefore = storeSize();
    for (int edit = 1; edit < settings.versions; ++edit) {
      why = put(loggedDoc, document(smallDocument, 0, edit));
      if (!why.empty()) return false;
    }
    storagePerVersion = (storeSize() - storeBefore) / (settings.versions - 1);
    measuredStore = !synced;
    why = run(Work::lockUnlock, 0, 0);
    return why.empty();
  }

  bool does(Work work) const override {
    return synced ? work == Work::checkOut : work != Work::log && work != Work::diff;
  }

  std::string run(Work work, int slot, long serial) override {
    std::string local = scratchFile(dir, "local", slot);
    int status = 0;
    std::string head, body;
    switch (work) {
      case Work::checkOut: {
        std::string why = request("GET", slotDoc("doc", slot), "", "", status, head, body);
        if (!why.empty()) return why;
        if (status != 200) return "GET: status " + std::to_string(status);
        return synced                   ? publish(local, body)
               : writeFile(local, body) ? ""
                                        : "cannot write " + local;
      }
      case Work::checkIn:
      case Work::checkInLarge: {
        bool large = work == Work::checkInLarge;
        // Read back from a file, as the other clients send a local file.
        if (!writeFile(local, document(large ? largeSize : smallDocument, serial)))
          return "cannot write " + local;
        return put(slotDoc(large ? "big" : "doc", slot), readFile(local));
      }
      case Work::lockUnlock: {
        std::string path = slotDoc("lock", slot);
        std::string why =
            request("LOCK", path, "Content-Type: application/xml\r\nTimeout: Second-600\r\n",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                    "<D:locktype><D:write/></D:locktype><D:owner>bench</D:owner></D:lockinfo>",
                    status, head, body);
        if (!why.empty()) return why;
        size_t at = head.find("Lock-Token: ");
        if (status != 200 || at == std::string::npos)
          return "LOCK: status " + std::to_string(status);
        std::string token = head.substr(at + 12, head.find("\r\n", at) - at - 12);
        why = request("UNLOCK", path, "Lock-Token: " + token + "\r\n", "", status, head, body);
        if (!why.empty()) return why;
        return status == 204 ? "" : "UNLOCK: status " + std::to_string(status);
      }
      case Work::log:
      case Work::diff:
        break;
    }
    return "no such work over WebDAV";
  }

  pid_t serverPid() const override { return daemon.pid(); }

 private:
  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers, const std::string& body, int& status,
                      std::string& head, std::string& replyBody) {
    return httpRequest(port,
                       method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) + "\r\nConnection: close\r\n" + headers,
                       body, status, head, replyBody);
  }
  std::string put(const std::string& path, const std::string& content) {
    int status = 0;
    std::string head, body;
    std::string why = request("PUT", path, "", content, status, head, body);
    if (!why.empty()) return why;
    return status == 201 || status == 204 ? "" : "PUT: status " + std::to_string(status);
  }
  long long storeSize() const {
    return diskUsage(dir.file("share")) + diskUsage(dir.file("store"));
  }
  static std::string publish(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".part";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temporary;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) return "cannot write " + path;
    return "";
  }

  TempDir dir;
  bool synced;
  Daemon daemon;
  int port = 0;
};

struct Batch {
  double wall;
  double serverCpu;
  double clientCpu;
};

// `count` commands of `work` by `clients` clients at once (client c takes
// commands c, c + clients, ...). False with the reason in `why` when one failed.
bool runBatch(Peer& peer, Work work, int clients, int count, long& serial, Batch& batch,
              std::string& why) {
  std::vector<std::string> failures(static_cast<size_t>(clients));
  long first = serial;
  serial += count;
  double serverFrom = treeCpu(peer.serverPid());
  double clientFrom = clientCpu();
  auto start = std::chrono::steady_clock::now();
  auto loop = [&](int c) {
    for (int i = c; i < count && failures[static_cast<size_t>(c)].empty(); i += clients)
      failures[static_cast<size_t>(c)] = peer.run(work, c, first + i);
  };
  if (clients == 1) {
    loop(0);
  } else {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back(loop, c);
    for (std::thread& thread : threads) thread.join();
  }
  batch.wall = seconds(std::chrono::steady_clock::now() - start) / count;
  batch.clientCpu = (clientCpu() - clientFrom) / count;
  batch.serverCpu = (treeCpu(peer.serverPid()) - serverFrom) / count;
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      why = failure;
      return false;
    }
  }
  return true;
}

// Commands per batch: where every command starts a process (the svn
// programs, a CGI) it takes tens of milliseconds, so those batches are
// smaller, yet long enough for the CPU readings.
int batchSize(const Peer& peer, Work work, int clients, const Settings& settings) {
  if (settings.smoke) return clients;
  bool slow = peer.name.compare(0, 8, "svnserve") == 0 || peer.name == "zvsite-cgi";
  int size = clients == 1 ? (slow ? 6 : 24) : (slow ? 16 : 48);
  if (work == Work::checkInLarge) size /= 2;
  return size;
}

// Wall time of starting the svn program for nothing (svn --version --quiet).
double svnStart() {
  std::vector<double> walls;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (runProgram({"svn", "--version", "--quiet"}, "", "/dev/null") != 0) return -1;
    walls.push_back(seconds(std::chrono::steady_clock::now() - start));
  }
  std::sort(walls.begin(), walls.end());
  return walls[walls.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      settings.rounds = std::max(1, atoi(argv[++i]));
    } else if (arg == "--versions" && i + 1 < argc) {
      settings.versions = std::max(3, atoi(argv[++i]));
    } else if (arg == "--smoke") {
      settings.smoke = true;
      settings.rounds = 1;
      settings.versions = 5;
      settings.largeDocument = 64 << 10;
      settings.clients = 2;
    } else {
      fprintf(stderr, "usage: zvbench_peers [--rounds N] [--versions N] [--smoke]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  if (!installed("lighttpd")) {
    fprintf(stderr, "zvbench_peers: lighttpd is not installed\n");
    return 1;
  }
  std::vector<std::unique_ptr<Peer>> peers;
  auto fastcgi = std::make_unique<ZvsitePeer>("zvsite-fcgi", false, false);
  const ZvsitePeer* made = fastcgi.get();
  peers.push_back(std::move(fastcgi));
  peers.push_back(std::make_unique<ZvsitePeer>("zvsite-cgi", true, false, made));
  peers.push_back(std::make_unique<ZvsitePeer>("zvsite-fcgi-auth", false, true, made));
  if (installed("svnserve") && installed("svnadmin") && installed("svn") && installed("svnmucc")) {
    auto repository = std::make_shared<SvnRepository>();
    peers.push_back(std::make_unique<SvnPeer>("svnserve", false, repository));
    peers.push_back(std::make_unique<SvnPeer>("svnserve-auth", true, repository));
    printf("# svn program start (svn --version --quiet): %.1f ms wall\n", svnStart() * 1e3);
  } else {
    printf(
        "# svnserve, svnadmin, svn or svnmucc is not installed (Debian: subversion): left out\n");
  }
  if (access("/usr/lib/lighttpd/mod_webdav.so", R_OK) == 0) {
    peers.push_back(std::make_unique<WebdavPeer>());
    peers.push_back(std::make_unique<WebdavPeer>(true));
  } else {
    printf("# lighttpd's mod_webdav is not installed (Debian: lighttpd-mod-webdav): left out\n");
  }
  for (auto& peer : peers) {
    std::string why;
    fprintf(stderr, "Starting %s ...\n", peer->name.c_str());
    auto began = std::chrono::steady_clock::now();
    if (!peer->start(settings, why)) {
      fprintf(stderr, "zvbench_peers: %s: %s\n", peer->name.c_str(), why.c_str());
      return 1;
    }
    fprintf(stderr, "  ready in %.1f s\n", seconds(std::chrono::steady_clock::now() - began));
    if (!peer->note.empty()) printf("# %s: %s\n", peer->name.c_str(), peer->note.c_str());
    if (!peer->breakdown.empty()) printf("# %s: %s\n", peer->name.c_str(), peer->breakdown.c_str());
    if (peer->measuredStore) {
      printf("storage\t%s\t%d\t%lld\t", peer->name.c_str(), settings.versions,
             peer->storagePerVersion);
      if (peer->storageAfterMaintain >= 0)
        printf("%lld\n", peer->storageAfterMaintain);
      else
        printf("-\n");
    }
  }
  fflush(stdout);
  const Work works[] = {Work::checkOut,   Work::checkIn, Work::checkInLarge,
                        Work::lockUnlock, Work::log,     Work::diff};
  long serial = 1;
  for (int round = 0; round < settings.rounds; ++round) {
    fprintf(stderr, "Round %d of %d ...\n", round + 1, settings.rounds);
    for (Work work : works) {
      for (int clients : {1, settings.clients}) {
        for (size_t turn = 0; turn < peers.size(); ++turn) {
          Peer& peer = *peers[(turn + static_cast<size_t>(round)) % peers.size()];
          if (!peer.does(work)) continue;
          Batch batch{};
          std::string why;
          if (!runBatch(peer, work, clients, batchSize(peer, work, clients, settings), serial,
                        batch, why)) {
            fprintf(stderr, "zvbench_peers: %s, %s: %s\n", peer.name.c_str(),
                    workName(work, settings).c_str(), why.c_str());
            return 1;
          }
          printf("server/%s/c%d\t%s\t%.9f\t%.9f\t%.9f\n", workName(work, settings).c_str(), clients,
                 peer.name.c_str(), batch.wall, batch.serverCpu, batch.clientCpu);
          fflush(stdout);
        }
      }
    }
  }
  for (auto& peer : peers) {
    if (peer->retries > 0)
      printf("# %s: %ld diffs refused while the parse children were busy, retried\n",
             peer->name.c_str(), peer->retries.load());
  }
  return 0;
}

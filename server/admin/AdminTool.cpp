#include "server/admin/AdminTool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/admin/Htpasswd.h"
#include "server/admin/LighttpdConfig.h"
#include "server/store/Site.h"
#include "server/store/SitePath.h"
#include "server/front/SiteServer.h"
#include "server/view/ViewPages.h"

namespace {

const char* const author = "zvsite";
constexpr int readySeconds = 30;
constexpr int stopSeconds = 10;
constexpr long readyPollMillis = 20;
constexpr long servePollMillis = 500;

// What ended a wait of `serve`: nothing yet, a signal to stop, or lighttpd's end.
enum class Event { none, stop, ended };

// Waits at most `millis` for a signal of `watched` (blocked, so one that came
// before the wait is not lost) and looks whether lighttpd has ended.
Event nextEvent(const sigset_t& watched, pid_t child, int& status, long millis) {
  timespec wait{millis / 1000, (millis % 1000) * 1000000};
  siginfo_t info;
  int signal = sigtimedwait(&watched, &info, &wait);
  if (waitpid(child, &status, WNOHANG) == child) return Event::ended;
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP ? Event::stop : Event::none;
}

int complain(const std::string& message) {
  fprintf(stderr, "zvsite: %s\n", message.c_str());
  return exitFailed;
}

std::string absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int create(const std::string& dir, std::string name) {
  std::string full = withoutTrailingSlash(absolute(dir));
  if (name.empty()) name = std::filesystem::path(full).filename().string();
  std::string why;
  if (!Site::create(full, name, author, why)) return complain(why);
  printf("created site %s in %s\n", name.c_str(), full.c_str());
  printf("serve it with: zvsite serve %s\n", full.c_str());
  return exitDone;
}

// A line from standard input: with echo off and asked twice on a terminal.
bool readPassword(const std::string& name, std::string& password) {
  auto readLine = [](std::string& line) {
    line.clear();
    int c;
    while ((c = getchar()) != EOF && c != '\n') line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
  };
  if (!isatty(STDIN_FILENO)) return readLine(password);
  termios saved;
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string again;
  fprintf(stderr, "password for %s: ", name.c_str());
  bool ok = readLine(password);
  fprintf(stderr, "\nagain: ");
  ok = ok && readLine(again);
  fprintf(stderr, "\n");
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (ok && password != again) {
    complain("the two passwords differ");
    return false;
  }
  return ok;
}

int userAdd(const std::string& name, const std::string& file) {
  std::string password, why;
  if (!readPassword(name, password)) return complain("no password given");
  if (!htpasswdSet(file, name, password, why)) return complain(why);
  printf("%s can sign in (%s)\n", name.c_str(), file.c_str());
  return exitDone;
}

int userRemove(const std::string& name, const std::string& file) {
  bool found = false;
  std::string why;
  if (!htpasswdRemove(file, name, found, why)) return complain(why);
  if (!found) return complain(name + " is not in " + file);
  printf("%s removed from %s\n", name.c_str(), file.c_str());
  return exitDone;
}

int check(const std::string& dir, bool repair) {
  Site site;
  std::string why;
  if (!site.open(withoutTrailingSlash(absolute(dir)), why)) return complain(why);
  std::vector<std::string> found, remaining;
  if (!site.check(repair, found, remaining, why)) return complain(why);
  for (const std::string& problem : found) printf("problem: %s\n", problem.c_str());
  if (found.empty()) {
    printf("history, index and live site agree\n");
    return exitDone;
  }
  if (!repair) {
    printf("%zu problem(s); zvsite check --repair fixes them\n", found.size());
    return exitFailed;
  }
  for (const std::string& problem : remaining) printf("still: %s\n", problem.c_str());
  if (!remaining.empty()) return exitFailed;
  printf("repaired; history, index and live site agree\n");
  return exitDone;
}

// Checks and normalises one setting; false with the reason for a bad one.
bool settingValue(const std::string& name, std::string& value, std::string& why) {
  if (name == "lock-expiry") {
    char* end = nullptr;
    long seconds = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || seconds < 0) {
      why = "lock-expiry is a number of seconds (0: locks never expire)";
      return false;
    }
    value = std::to_string(seconds);
    return true;
  }
  if (name == "homepages" || name == "dirskip") {
    std::string list;
    for (size_t at = 0; at <= value.size();) {
      size_t end = value.find(';', at);
      if (end == std::string::npos) end = value.size();
      std::string entry = value.substr(at, end - at);
      at = end + 1;
      SitePath path;
      if (entry.empty()) continue;
      if (!SitePath::parse(entry, {}, path, why) || path.isRoot()) {
        if (why.empty()) why = "the site's root is not a page or folder";
        return false;
      }
      list += (list.empty() ? "" : ";") + path.url();
    }
    if (name == "homepages" && list.empty()) {
      why = "homepages names no page";
      return false;
    }
    value = list;
    return true;
  }
  if (name == "name" || name == "log" || name == "email") {
    for (char c : value) {
      if (static_cast<unsigned char>(c) < 0x20) {
        why = name + " may not hold control bytes";
        return false;
      }
    }
    if (name == "name" && value.empty()) {
      why = "the site needs a name";
      return false;
    }
    return true;
  }
  why = "no setting " + name + " (settings: name, homepages, lock-expiry, dirskip, log, email)";
  return false;
}

int settings(const std::string& dir, const std::vector<std::string>& assignments) {
  Site site;
  std::string why;
  if (!site.open(withoutTrailingSlash(absolute(dir)), why)) return complain(why);
  SiteDatabase& db = site.database();
  if (!assignments.empty()) {
    std::vector<std::pair<std::string, std::string>> changes;
    for (const std::string& assignment : assignments) {
      size_t equals = assignment.find('=');
      if (equals == std::string::npos) return complain(assignment + " is not NAME=VALUE");
      std::string name = assignment.substr(0, equals);
      std::string value = assignment.substr(equals + 1);
      if (!settingValue(name, value, why)) return complain(why);
      changes.emplace_back(name, value);
    }
    Site::WriteLock lock(site);
    bool ok = lock.held() && db.begin();
    for (const auto& [name, value] : changes) ok = ok && db.setSetting(name, value);
    ok = ok && db.commit();
    if (!ok) {
      db.rollback();
      return complain("saving the settings: " + db.error());
    }
  }
  for (const auto& [name, value] : db.settings()) printf("%s=%s\n", name.c_str(), value.c_str());
  return exitDone;
}

// A port on `address` that nothing listens on just now.
int freePort(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  socklen_t size = sizeof where;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0)
    port = ntohs(where.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool accepts(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

std::string programPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

// Stops lighttpd's process group, then reaps it and every process it left
// (zvsite is their subreaper), killing what outlives the grace period.
void stopGroup(pid_t group) {
  kill(-group, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stopSeconds);
  for (;;) {
    pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) kill(-group, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int serve(const std::string& dir, int port, const std::string& authFile, bool cgi) {
  ServeSettings settings;
  settings.root = withoutTrailingSlash(absolute(dir));
  settings.singleSite = Site::isSite(settings.root);
  if (!settings.singleSite) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(settings.root, error)) {
      std::string name = entry.path().filename().string();
      if (name[0] != '.' && Site::isSite(entry.path().string())) settings.sites.push_back(name);
    }
    std::sort(settings.sites.begin(), settings.sites.end());
    if (settings.sites.empty()) return complain(settings.root + " holds no site");
  }
  if (!authFile.empty()) {
    settings.authFile = absolute(authFile);
    if (access(settings.authFile.c_str(), R_OK) != 0)
      return complain("cannot read " + settings.authFile + " (zvsite user add makes it)");
    // Served, it would hand the password hashes to anyone who asked.
    std::error_code error;
    std::string real = std::filesystem::canonical(settings.authFile, error).string();
    for (const std::string& folder : servedFolders(settings)) {
      std::string served = std::filesystem::canonical(folder, error).string() + "/";
      if (!error && real.compare(0, served.size(), served) == 0)
        return complain(settings.authFile + " lies in " + folder +
                        ", which is served to anyone; keep it outside the site");
    }
  }
  settings.fastCgi = !cgi;
  settings.program = programPath();
  if (settings.program.empty()) return complain("cannot find the zvsite program itself");
  settings.port = port == 0 ? freePort(settings.address) : port;
  if (settings.port <= 0) return complain("no free port on " + settings.address);

  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvsite-serve.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    return complain("making a run folder: " + std::string(strerror(errno)));
  settings.runDir = pattern;
  std::string why;
  std::string config = settings.runDir + "/lighttpd.conf";
  FILE* out = nullptr;
  bool prepared = prepareRunDir(settings, why) && (out = fopen(config.c_str(), "w")) != nullptr;
  if (out != nullptr) {
    std::string text = lighttpdConfig(settings);
    prepared = fwrite(text.data(), 1, text.size(), out) == text.size();
    prepared = fclose(out) == 0 && prepared;
  }
  auto removeRunDir = [&]() {
    std::error_code error;
    std::filesystem::remove_all(settings.runDir, error);
  };
  if (!prepared) {
    removeRunDir();
    return complain(why.empty() ? "writing " + config : why);
  }

  sigset_t watched, saved;
  sigemptyset(&watched);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&watched, signal);
  sigprocmask(SIG_BLOCK, &watched, &saved);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    std::string path = std::string(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin") +
                       ":/usr/sbin:/sbin";
    setenv("PATH", path.c_str(), 1);
    execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
    fprintf(stderr, "zvsite: cannot run lighttpd: %s\n", strerror(errno));
    _exit(127);
  }
  if (child < 0) {
    removeRunDir();
    return complain("starting lighttpd: " + std::string(strerror(errno)));
  }
  setpgid(child, child);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readySeconds);
  bool ready = false;
  int status = 0;
  Event event = Event::none;
  while (!ready && event == Event::none && std::chrono::steady_clock::now() < deadline) {
    ready = accepts(settings.address, settings.port);
    if (!ready) event = nextEvent(watched, child, status, readyPollMillis);
  }
  if (ready) {
    std::string host = settings.address + ":" + std::to_string(settings.port);
    printf("serving %s\n", settings.root.c_str());
    if (settings.singleSite) {
      printf("base URL: http://%s\n", host.c_str());
      printf("server host: %s\n", host.c_str());
      printf("CGI suffix: /\n");
      printf("view: http://%s/cgi-bin/%s/\n", host.c_str(), ViewPages::script);
    } else {
      printf("server host: %s\n", host.c_str());
      for (const std::string& site : settings.sites) {
        bool main = site == SiteServer::defaultSite;
        printf("site %s: base URL http://%s%s, CGI suffix /%s\n", site.c_str(), host.c_str(),
               main ? "" : ("/" + site).c_str(), main ? "" : site.c_str());
        printf("site %s: view http://%s/cgi-bin/%s/%s\n", site.c_str(), host.c_str(),
               ViewPages::script, main ? "" : site.c_str());
      }
    }
    printf(
        "scripts: %s, %s\n", settings.fastCgi ? "FastCGI" : "CGI",
        settings.authFile.empty() ? "no authentication (usr= is trusted)" : "basic authentication");
    printf("press Ctrl-C to stop\n");
    fflush(stdout);
    while (event == Event::none) event = nextEvent(watched, child, status, servePollMillis);
  }
  stopGroup(child);
  removeRunDir();
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (!ready && event != Event::stop)
    return complain(event == Event::ended ? "lighttpd stopped at once (is port " +
                                                std::to_string(settings.port) + " taken?)"
                                          : "lighttpd did not start listening");
  if (ready && event == Event::ended) return complain("lighttpd stopped");
  return exitDone;
}

}  // namespace

int runAdminTool(int argc, char** argv) {
  CLI::App app{
      "zvsite: a site server for libzvclient. Run by a web server as zelvion.cgi or "
      "zvdbf.cgi it answers the client's commands; run by a person it makes, serves "
      "and checks sites.",
      "zvsite"};
  app.require_subcommand(1);

  std::string dir, name, authFile, user;
  int port = 8080;
  bool cgi = false, repair = false;
  std::vector<std::string> assignments;

  CLI::App* createCommand = app.add_subcommand("create", "make a new site with one sample page");
  createCommand->add_option("DIR", dir, "folder for the site (new or empty)")->required();
  createCommand->add_option("--name", name, "the site's name (default: the folder's name)");

  CLI::App* serveCommand = app.add_subcommand(
      "serve", "run lighttpd on 127.0.0.1 for a site or a folder of sites until Ctrl-C");
  serveCommand->add_option("DIR", dir, "a site, or a folder whose sub-folders are sites")
      ->required();
  serveCommand->add_option("--port", port, "port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  serveCommand->add_option("--auth", authFile,
                           "htpasswd file (zvsite user add): ask for a password, take the user "
                           "from it; without it usr= is trusted");
  serveCommand->add_flag("--cgi", cgi, "run the scripts as plain CGI instead of FastCGI");

  CLI::App* userCommand = app.add_subcommand("user", "manage the users of an htpasswd file");
  userCommand->require_subcommand(1);
  CLI::App* addCommand = userCommand->add_subcommand(
      "add", "add a user or change a password (read from the terminal without echo, or stdin)");
  addCommand->add_option("NAME", user, "user name")->required();
  addCommand->add_option("--auth", authFile, "htpasswd file")->required();
  CLI::App* removeCommand = userCommand->add_subcommand("remove", "remove a user");
  removeCommand->add_option("NAME", user, "user name")->required();
  removeCommand->add_option("--auth", authFile, "htpasswd file")->required();

  CLI::App* checkCommand = app.add_subcommand(
      "check", "verify that history, index and live documents agree (exit 1 when not)");
  checkCommand->add_option("DIR", dir, "the site")->required();
  checkCommand->add_flag("--repair", repair,
                         "rebuild the index from the history, republish live files, set aside "
                         "files the history does not know");

  CLI::App* settingsCommand =
      app.add_subcommand("settings", "show a site's settings, or set some (NAME=VALUE)");
  settingsCommand->add_option("DIR", dir, "the site")->required();
  settingsCommand->add_option("NAME=VALUE", assignments,
                              "name, homepages (/a.html;/b.html), lock-expiry (seconds, 0 never), "
                              "dirskip (folders gettree leaves out), log (no: no check-out log), "
                              "email");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    fprintf(stderr, "zvsite: %s\nRun zvsite --help (or zvsite SUBCOMMAND --help) for more.\n",
            error.what());
    return exitUsage;
  }
  if (*createCommand) return create(dir, name);
  if (*serveCommand) return serve(dir, port, authFile, cgi);
  if (*addCommand) return userAdd(user, authFile);
  if (*removeCommand) return userRemove(user, authFile);
  if (*checkCommand) return check(dir, repair);
  if (*settingsCommand) return settings(dir, assignments);
  return exitUsage;
}

#include "server/admin/AdminTool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "client/ZVwire.h"
#include "server/admin/AddressLimits.h"
#include "server/admin/Htpasswd.h"
#include "server/admin/LighttpdConfig.h"
#include "server/admin/LighttpdProcess.h"
#include "server/admin/ListenAddress.h"
#include "server/admin/SiteTransfer.h"
#include "server/admin/WebServerConfig.h"
#include "server/store/PgStore.h"
#include "server/store/Site.h"
#include "server/store/SiteName.h"
#include "server/store/SitePath.h"
#include "server/store/SiteSettings.h"
#include "server/store/SiteStore.h"
#include "server/store/StoreError.h"

namespace {

const char* const author = "zvsite";
constexpr int readySeconds = 30;
constexpr long servePollMillis = 500;
constexpr int maxIdleSeconds = 3600;
// Bounds of the per-address limits a person may ask for.
constexpr int maxRateLimit = 100000;
constexpr int maxAuthFailures = 100000;
constexpr int maxLimitedAddresses = 10000000;
constexpr int defaultPort = 8080;
// How much of lighttpd's log a failed start shows.
constexpr size_t logTailLines = 10;
const char* const logName = "lighttpd.log";

// A name a Host header can give: a DNS name or an IPv4 address, or an IPv6
// address in brackets; no port.
std::string hostNameProblem(const std::string& name) {
  bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
  for (char c : bracketed ? name.substr(1, name.size() - 2) : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || (bracketed && c == ':');
    if (!ok) return "a host name has letters, digits, '-' and '.' (an IPv6 address in [ ])";
  }
  return name.empty() ? "a host name may not be empty" : "";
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

// `store`: "" or "embedded" for the embedded store, or a PostgreSQL
// connection URI (postgresql://...) for a site kept in that database.
int create(const std::string& dir, std::string name, const std::string& store) {
  std::string full = withoutTrailingSlash(absolute(dir));
  if (name.empty()) name = std::filesystem::path(full).filename().string();
  std::string why;
  bool postgres = store.rfind("postgresql:", 0) == 0 || store.rfind("postgres:", 0) == 0;
  if (!store.empty() && store != "embedded" && !postgres)
    return complain("--store takes embedded or a postgresql:// connection URI");
  if (postgres ? !PgStore::create(full, store, name, author, why)
               : !Site::create(full, name, author, why))
    return complain(why);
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

int userAdd(const std::string& name, const std::string& file, const std::string& hash) {
  std::string password, why;
  if (!readPassword(name, password)) return complain("no password given");
  PasswordHash kind = hash == "bcrypt" ? PasswordHash::bcrypt : PasswordHash::yescrypt;
  if (!htpasswdSet(file, name, password, why, kind)) return complain(why);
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

// Names only: the hashes stay in the file.
int userList(const std::string& file) {
  std::vector<std::string> names;
  std::string why;
  if (!htpasswdNames(file, names, why)) return complain(why);
  for (const std::string& name : names) printf("%s\n", name.c_str());
  return exitDone;
}

int check(const std::string& dir, bool repair, bool full) {
  std::string why;
  std::unique_ptr<SiteStore> site = openSiteStore(withoutTrailingSlash(absolute(dir)), why);
  if (!site) return complain(why);
  std::vector<std::string> found, remaining;
  size_t replayed = 0;
  if (!site->check(repair, full, replayed, found, remaining, why)) return complain(why);
  if (site->embedded() != nullptr)
    printf("replayed %zu commit(s)%s\n", replayed, full ? "" : " since the last check");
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

int maintain(const std::string& dir, bool automatic) {
  std::string path = withoutTrailingSlash(absolute(dir)), why;
  if (PgStore::isSite(path)) {
    printf("nothing to pack: the site is kept in PostgreSQL, which keeps its own storage\n");
    return exitDone;
  }
  Site site;
  if (!site.open(path, why)) return complain(why);
  Site::MaintainReport report;
  if (automatic) {
    if (!site.maintainIfDue(report, why)) return complain(why);
    if (report.busy) {
      printf("nothing packed: another packer is running\n");
      return exitDone;
    }
    if (!report.packed) {
      printf("nothing to pack: too few loose objects (see the site setting auto-pack)\n");
      return exitDone;
    }
    printf(
        "history packed%s: %zu object(s) in a new pack; %zu loose object(s) and %zu older "
        "pack(s) removed\n",
        report.full ? " whole" : "", report.pack.objects, report.pack.looseRemoved,
        report.pack.packsRemoved);
    return exitDone;
  }
  if (!site.maintain(report, why)) return complain(why);
  printf(
      "history packed: %zu object(s) in one pack; %zu loose object(s) and %zu older pack(s) "
      "removed\n",
      report.pack.objects, report.pack.looseRemoved, report.pack.packsRemoved);
  return exitDone;
}

int settings(const std::string& dir, const std::vector<std::string>& assignments) {
  std::string why;
  std::unique_ptr<SiteStore> site = openSiteStore(withoutTrailingSlash(absolute(dir)), why);
  if (!site) return complain(why);
  SiteStore& db = *site;
  if (!assignments.empty()) {
    std::vector<std::pair<std::string, std::string>> changes;
    for (const std::string& assignment : assignments) {
      size_t equals = assignment.find('=');
      if (equals == std::string::npos) return complain(assignment + " is not NAME=VALUE");
      std::string name = assignment.substr(0, equals);
      std::string value = assignment.substr(equals + 1);
      if (SiteSettings::normalise(name, value, {}, why) != SiteSettings::Verdict::ok)
        return complain(why);
      changes.emplace_back(name, value);
    }
    SiteStore::Writer writer(db);
    for (const auto& [name, value] : changes) db.setSetting(name, value);
    writer.commit();
  }
  for (const auto& [name, value] : db.settings()) printf("%s=%s\n", name.c_str(), value.c_str());
  return exitDone;
}

// What a person asked `serve` for.
struct ServeRequest {
  std::string dir;
  ListenAddress listen;
  // --port, or noPort when not given.
  int port = noPort;
  std::string authFile;
  std::string tlsCert;
  std::string tlsKey;
  bool allowPlainHttp = false;
  // lighttpd's log; "" for one in the run folder.
  std::string logFile;
  bool cgi = false;
  std::vector<std::string> hostNames;
  int idleSeconds = defaultIdleSeconds;
  int rateLimit = defaultRateLimit;
  int authFailures = defaultAuthFailures;
  int limitedAddresses = defaultLimitedAddresses;
};

std::string programPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

// The sites in the folder `root` that can be served, by name; each one whose
// name cannot be served goes to `refused` with the reason.
std::vector<std::string> sitesIn(const std::string& root,
                                 std::vector<std::pair<std::string, std::string>>& refused) {
  std::vector<std::string> sites;
  refused.clear();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    if (name[0] == '.' || !isSiteFolder(entry.path().string())) continue;
    std::string problem = siteNameProblem(name);
    if (problem.empty())
      sites.push_back(name);
    else
      refused.emplace_back(name, problem);
  }
  std::sort(sites.begin(), sites.end());
  return sites;
}

// Tells about each refused site once.
void reportRefused(const std::vector<std::pair<std::string, std::string>>& refused,
                   std::set<std::string>& told) {
  for (const auto& [name, problem] : refused) {
    if (told.insert(name).second)
      fprintf(stderr, "zvsite: not serving the site %s: %s\n", name.c_str(), problem.c_str());
  }
}

// A file that must not be served: the password hashes, the TLS key, the log.
// Its folder decides, as the file itself may not exist yet.
bool keptPrivate(const ServeSettings& settings, const std::string& file, std::string& why) {
  std::error_code error;
  std::filesystem::path path(file);
  std::string real =
      (std::filesystem::weakly_canonical(path.parent_path(), error) / path.filename()).string();
  for (const std::string& folder : servedFolders(settings)) {
    std::string served = std::filesystem::canonical(folder, error).string() + "/";
    if (!error && real.compare(0, served.size(), served) == 0) {
      why = file + " lies in " + folder + ", which is served to anyone; keep it outside the site";
      return false;
    }
  }
  return true;
}

bool authFileIsPrivate(const ServeSettings& settings, std::string& why) {
  if (access(settings.authFile.c_str(), R_OK) != 0) {
    why = "cannot read " + settings.authFile + " (zvsite user add makes it)";
    return false;
  }
  return keptPrivate(settings, settings.authFile, why);
}

// The temporary folder lighttpd runs from; removed with everything in it.
class RunFolder {
 public:
  bool make(std::string& why) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvsite-serve.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      why = "making a run folder: " + std::string(strerror(errno));
      return false;
    }
    path = pattern;
    return true;
  }
  ~RunFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  std::string path;
};

// What a client names the server by: the listen address, or the first --name
// on a wildcard address (which no client can name) and under TLS (whose
// certificate names the server, seldom its address).
std::string clientHost(const ServeSettings& settings) {
  bool named =
      (settings.listen.wildcard() || !settings.tlsCert.empty()) && !settings.hostNames.empty();
  return (named ? settings.hostNames.front() : settings.listen.urlHost()) + ":" +
         std::to_string(settings.port);
}

const char* scheme(const ServeSettings& settings) {
  return settings.tlsCert.empty() ? "http" : "https";
}

void printSite(const ServeSettings& settings, const std::string& site, const char* lead) {
  std::string host = clientHost(settings);
  bool main = site == Site::defaultSite;
  printf("%s %s: base URL %s://%s%s, CGI suffix /%s\n", lead, site.c_str(), scheme(settings),
         host.c_str(), main ? "" : ("/" + site).c_str(), main ? "" : site.c_str());
  printf("%s %s: view %s://%s/cgi-bin/%s/%s\n", lead, site.c_str(), scheme(settings), host.c_str(),
         ZVwire::viewScript, main ? "" : site.c_str());
}

void printClientSettings(const ServeSettings& settings, const std::string& logFile) {
  std::string host = clientHost(settings);
  printf("serving %s\n", settings.root.c_str());
  if (settings.singleSite) {
    printf("base URL: %s://%s\n", scheme(settings), host.c_str());
    printf("server host: %s\n", host.c_str());
    printf("CGI suffix: /\n");
    printf("view: %s://%s/cgi-bin/%s/\n", scheme(settings), host.c_str(), ZVwire::viewScript);
  } else {
    printf("server host: %s\n", host.c_str());
    for (const std::string& site : settings.sites) printSite(settings, site, "site");
  }
  printf(
      "scripts: %s, %s\n", settings.fastCgi ? "FastCGI" : "CGI",
      settings.authFile.empty() ? "no authentication (usr= is trusted)" : "basic authentication");
  std::string hosts;
  for (const std::string& name : acceptedHosts(settings)) hosts += " " + name;
  printf("Host names accepted:%s\n", hosts.empty() ? " none (--name adds one)" : hosts.c_str());
  if (!settings.tlsCert.empty())
    printf("TLS: on, certificate %s; clients speak https\n", settings.tlsCert.c_str());
  printf("lighttpd log: %s\n", logFile.c_str());
  printf("press Ctrl-C to stop\n");
  fflush(stdout);
}

// Serves sites made or removed in a folder of sites from now on: rewrites
// the configuration and has lighttpd read it again.
bool followSites(ServeSettings& settings, LighttpdProcess& lighttpd, std::set<std::string>& told) {
  std::vector<std::pair<std::string, std::string>> refused;
  std::vector<std::string> now = sitesIn(settings.root, refused);
  reportRefused(refused, told);
  if (now == settings.sites) return true;
  for (const std::string& site : now) {
    if (!std::binary_search(settings.sites.begin(), settings.sites.end(), site))
      printSite(settings, site, "new site");
  }
  for (const std::string& site : settings.sites) {
    if (!std::binary_search(now.begin(), now.end(), site))
      printf("site %s is gone\n", site.c_str());
  }
  fflush(stdout);
  settings.sites = now;
  std::string config, why;
  if (!writeRunDir(settings, config, why)) {
    complain(why);
    return false;
  }
  lighttpd.reload();
  return true;
}

// Why the request may not be served as asked, before anything starts.
std::string requestProblem(const ServeRequest& request) {
  if (request.tlsCert.empty() != request.tlsKey.empty())
    return "--tls-cert and --tls-key go together";
  if (request.port != noPort && request.listen.port != noPort &&
      request.port != request.listen.port)
    return "--port " + std::to_string(request.port) + " and --listen " + request.listen.urlHost() +
           ":" + std::to_string(request.listen.port) + " disagree";
  if (!request.authFile.empty() && request.tlsCert.empty() && !request.listen.loopback() &&
      !request.allowPlainHttp)
    return "--auth on " + request.listen.address +
           " without TLS sends every password, readable, across the network; give --tls-cert "
           "and --tls-key, or --allow-plain-http when a TLS proxy in front protects the "
           "connection";
  for (const std::string& file : {request.tlsCert, request.tlsKey}) {
    if (!file.empty() && access(file.c_str(), R_OK) != 0)
      return "cannot read " + file + ": " + strerror(errno);
  }
  return "";
}

// The last lines of lighttpd's log, which say why it stopped.
void showLogTail(const std::string& file) {
  FILE* log = fopen(file.c_str(), "r");
  if (log == nullptr) return;
  std::vector<std::string> lines;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, log) != nullptr) {
    lines.emplace_back(buffer);
    if (lines.size() > logTailLines) lines.erase(lines.begin());
  }
  fclose(log);
  for (const std::string& line : lines) fprintf(stderr, "  %s", line.c_str());
}

int serve(const ServeRequest& request) {
  std::string why = requestProblem(request);
  if (!why.empty()) return complain(why);
  ServeSettings settings;
  settings.root = withoutTrailingSlash(absolute(request.dir));
  settings.singleSite = isSiteFolder(settings.root);
  settings.pagesFromStore = PgStore::isSite(settings.root);
  settings.listen = request.listen;
  settings.hostNames = request.hostNames;
  settings.idleSeconds = request.idleSeconds;
  settings.rateLimit = request.rateLimit;
  settings.authFailures = request.authFailures;
  settings.limitedAddresses = request.limitedAddresses;
  if (!request.tlsCert.empty()) {
    settings.tlsCert = absolute(request.tlsCert);
    settings.tlsKey = absolute(request.tlsKey);
  }
  std::set<std::string> told;
  if (!settings.singleSite) {
    std::vector<std::pair<std::string, std::string>> refused;
    settings.sites = sitesIn(settings.root, refused);
    reportRefused(refused, told);
    if (settings.sites.empty()) return complain(settings.root + " holds no site");
  }
  if (!request.authFile.empty()) {
    settings.authFile = absolute(request.authFile);
    if (!authFileIsPrivate(settings, why)) return complain(why);
  }
  std::string logFile = request.logFile.empty() ? "" : absolute(request.logFile);
  for (const std::string& file : {settings.tlsKey, logFile}) {
    if (!file.empty() && !keptPrivate(settings, file, why)) return complain(why);
  }
  settings.fastCgi = !request.cgi;
  settings.program = programPath();
  if (settings.program.empty()) return complain("cannot find the zvsite program itself");
  int port = request.listen.port != noPort ? request.listen.port
             : request.port != noPort      ? request.port
                                           : defaultPort;
  settings.port = port == 0 ? freePort(settings.listen) : port;
  if (settings.port <= 0) return complain("no free port on " + settings.listen.address);
  why = listenProblem(settings.listen, settings.port);
  if (!why.empty()) return complain(why);

  RunFolder run;
  if (!run.make(why)) return complain(why);
  settings.runDir = run.path;
  std::string config;
  if (!writeRunDir(settings, config, why)) return complain(why);
  if (logFile.empty()) logFile = run.path + "/" + logName;
  int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (logFd < 0) return complain("cannot write " + logFile + ": " + strerror(errno));

  // Messages after the first lines go to a reader that may be gone.
  signal(SIGPIPE, SIG_IGN);
  LighttpdProcess lighttpd;
  bool started = lighttpd.start(config, logFd, why);
  close(logFd);
  if (!started) return complain(why);
  using Event = LighttpdProcess::Event;
  Event event = lighttpd.waitUntilListening(settings.listen, settings.port, readySeconds);
  if (event != Event::listening) {
    lighttpd.stop();
    if (event == Event::stop) return exitDone;
    const char* what = event == Event::ended ? "stopped at once" : "did not start listening";
    complain(std::string("lighttpd ") + what + "; its log " + logFile + " ends:");
    showLogTail(logFile);
    // The limits need a module Debian packages apart from lighttpd.
    if (limitsAddresses(settings))
      complain(
          "the per-address limits need mod_magnet (lighttpd-modules-lua); "
          "--rate-limit 0 serves without them");
    return exitFailed;
  }
  printClientSettings(settings, logFile);
  bool followed = true;
  while (followed && (event = lighttpd.next(servePollMillis)) == Event::none) {
    if (!settings.singleSite) followed = followSites(settings, lighttpd, told);
  }
  lighttpd.stop();
  if (!followed) return exitFailed;
  if (event != Event::ended) return exitDone;
  complain("lighttpd stopped; its log " + logFile + " ends:");
  showLogTail(logFile);
  return exitFailed;
}

// What a person asked `config` for.
struct ConfigRequest {
  std::string server;
  std::string dir;
  std::string address = "0.0.0.0";
  int port = 0;
  std::vector<std::string> hostNames;
  std::string authFile;
  std::string tlsCert;
  std::string tlsKey;
  std::string socket;
  std::string runDir;
  bool cgi = false;
  bool fastCgi = false;
  std::string user = "www-data";
};

const char* const deployedSites = "/srv/zvsite";
const char* const socketFolder = "/run/zvsite-fastcgi";
const char* const runFolder = "/var/lib/zvsite";
constexpr int httpPort = 80;
constexpr int httpsPort = 443;

std::string addressProblem(const std::string& address) {
  unsigned char bytes[sizeof(in6_addr)];
  bool ok = inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
            inet_pton(AF_INET6, address.c_str(), bytes) == 1;
  return ok ? "" : address + " is not an IPv4 or IPv6 address";
}

// The site, or folder of sites, in `dir` as serve would serve it; false with
// the reason when there is nothing to serve.
bool findSites(const std::string& dir, ServeSettings& settings, std::string& why) {
  settings.root = withoutTrailingSlash(absolute(dir));
  settings.singleSite = isSiteFolder(settings.root);
  if (settings.singleSite) return true;
  std::vector<std::pair<std::string, std::string>> refused;
  std::set<std::string> told;
  settings.sites = sitesIn(settings.root, refused);
  reportRefused(refused, told);
  if (settings.sites.empty()) why = settings.root + " holds no site";
  return !settings.sites.empty();
}

int config(const ConfigRequest& request) {
  DeploySettings settings;
  ServeSettings& serve = settings.serve;
  std::string why;
  if (!findSites(request.dir, serve, why)) return complain(why);
  serve.pagesFromStore = PgStore::isSite(serve.root);
  std::string name = std::filesystem::path(serve.root).filename().string();
  // An IPv6 address comes without brackets here: the port is an option of its own.
  bool ipv6 = request.address.find(':') != std::string::npos;
  if (!ListenAddress::parse(ipv6 ? "[" + request.address + "]" : request.address, serve.listen,
                            why))
    return complain(why);
  serve.hostNames = request.hostNames;
  if (acceptedHosts(serve).empty())
    return complain("name the server with --host-name (or listen on one address with --address)");
  bool secure = !request.tlsCert.empty() || !request.tlsKey.empty();
  if (secure && (request.tlsCert.empty() || request.tlsKey.empty()))
    return complain("TLS takes both --tls-cert and --tls-key");
  serve.port = request.port != 0 ? request.port : secure ? httpsPort : httpPort;
  serve.fastCgi = !request.cgi;
  settings.apacheFastCgi = request.fastCgi;
  settings.lighttpdUser = request.user;
  serve.program = programPath();
  serve.runDir = absolute(request.runDir.empty() ? std::string(runFolder) + "/" + name
                                                 : withoutTrailingSlash(request.runDir));
  if (!request.authFile.empty()) serve.authFile = absolute(request.authFile);
  if (secure) {
    settings.tlsCert = absolute(request.tlsCert);
    settings.tlsKey = absolute(request.tlsKey);
  }
  settings.socket = request.socket.empty() ? std::string(socketFolder) + "/" + name + "/socket"
                                           : absolute(request.socket);
  for (const std::string& path : {serve.root, serve.program, serve.runDir, serve.authFile,
                                  settings.tlsCert, settings.tlsKey, settings.socket}) {
    std::string problem = path.empty() ? "" : valueProblem(path);
    if (!problem.empty()) return complain(problem);
  }
  for (const std::string& file : {settings.tlsCert, settings.tlsKey}) {
    if (!file.empty() && access(file.c_str(), F_OK) != 0)
      return complain(file + ": " + strerror(errno));
  }
  if (!serve.authFile.empty() && !authFileIsPrivate(serve, why)) return complain(why);
  // nginx needs only www/, the empty root of a folder without a default site.
  std::error_code error;
  std::filesystem::create_directories(serve.runDir, error);
  if (error) return complain("making " + serve.runDir + ": " + error.message());
  // Only lighttpd's configuration limits each client address (mod_magnet);
  // docs/deploy.md says how to limit them in front of nginx and Apache.
  if (request.server != "lighttpd") serve.rateLimit = 0;
  if (!makeRunDir(serve, why)) return complain(why);
  std::string text = request.server == "nginx"    ? nginxConfig(settings)
                     : request.server == "apache" ? apacheConfig(settings)
                                                  : lighttpdDeployConfig(settings);
  fputs(text.c_str(), stdout);
  return exitDone;
}

int fastCgi(const std::string& dir, const std::string& socket, const FastCgiFront& front) {
  ServeSettings settings;
  std::string why;
  if (!findSites(dir, settings, why)) return complain(why);
  // The web server may name the root too (as zvsite config's do); this
  // serves one that does not.
  setenv(Site::rootVariable, settings.root.c_str(), 1);
  int status = front(absolute(socket), why);
  return status == exitDone ? exitDone : complain(why);
}

}  // namespace

int runAdminTool(int argc, char** argv, const FastCgiFront& fastCgiFront) {
  CLI::App app{
      "zvsite: a site server for libzvclient. Run by a web server as zelvion.cgi or "
      "zvdbf.cgi it answers the client's commands; run by a person it makes, serves "
      "and checks sites.",
      "zvsite"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zvsite ") + ZVSITE_VERSION);

  std::string dir, name, authFile, user;
  ServeRequest served;
  bool repair = false;
  bool full = false;
  std::vector<std::string> assignments;

  CLI::App* createCommand = app.add_subcommand("create", "make a new site with one sample page");
  createCommand->add_option("DIR", dir, "folder for the site (new or empty)")->required();
  createCommand->add_option("--name", name, "the site's name (default: the folder's name)");
  std::string store;
  createCommand->add_option("--store", store,
                            "where the site's state is kept: embedded (the default) or a "
                            "PostgreSQL connection URI, postgresql://...");

  CLI::App* serveCommand = app.add_subcommand(
      "serve", "run lighttpd (on 127.0.0.1 unless told) for a site or sites until Ctrl-C");
  serveCommand->add_option("DIR", served.dir, "a site, or a folder whose sub-folders are sites")
      ->required();
  serveCommand
      ->add_option_function<std::string>(
          "--listen",
          [&served](const std::string& text) {
            std::string why;
            if (!ListenAddress::parse(text, served.listen, why)) throw CLI::ValidationError(why);
          },
          "address to listen on, with an optional port: 127.0.0.1 (the default), "
          "0.0.0.0:8080, [::1]:8443")
      ->type_name("ADDR[:PORT]");
  serveCommand
      ->add_option("--port", served.port,
                   "port to listen on when --listen names none (default " +
                       std::to_string(defaultPort) + "); 0 picks a free one")
      ->check(CLI::Range(0, maxPort));
  CLI::Option* authOption =
      serveCommand->add_option("--auth", served.authFile,
                               "htpasswd file (zvsite user add): ask for a password, take the user "
                               "from it; without it usr= is trusted");
  serveCommand->add_flag("--cgi", served.cgi, "run the scripts as plain CGI instead of FastCGI");
  serveCommand
      ->add_option("--name,--host-name", served.hostNames,
                   "a host name clients reach the server by (repeatable); commands naming any "
                   "other Host than these and the listen address are refused")
      ->check(CLI::Validator(hostNameProblem, "HOST", "host name"));
  serveCommand->add_option("--tls-cert", served.tlsCert,
                           "PEM file of the server's certificate (and its chain): serve https");
  serveCommand->add_option("--tls-key", served.tlsKey, "PEM file of the certificate's private key");
  serveCommand->add_flag("--allow-plain-http", served.allowPlainHttp,
                         "allow --auth without TLS on an address other machines reach (for a "
                         "TLS proxy in front)");
  serveCommand->add_option("--log", served.logFile,
                           "file lighttpd's log goes to (appended; default: lighttpd.log in the "
                           "run folder, removed at the end)");
  serveCommand
      ->add_option("--idle-timeout", served.idleSeconds,
                   "seconds a client may take to send a request or stay idle (default " +
                       std::to_string(defaultIdleSeconds) + ")")
      ->check(CLI::Range(1, maxIdleSeconds));
  serveCommand
      ->add_option("--rate-limit", served.rateLimit,
                   "requests a second each client address may send under --auth, with a burst "
                   "of twice that; 0: no limits (default " +
                       std::to_string(defaultRateLimit) + ")")
      ->check(CLI::Range(0, maxRateLimit))
      ->needs(authOption);
  serveCommand
      ->add_option("--auth-failures", served.authFailures,
                   "wrong passwords a minute after which an address's signed requests are "
                   "refused for the rest of that minute (default " +
                       std::to_string(defaultAuthFailures) + ")")
      ->check(CLI::Range(1, maxAuthFailures))
      ->needs(authOption);
  serveCommand
      ->add_option("--rate-limit-addresses", served.limitedAddresses,
                   "client addresses the limits remember; the least recently seen are "
                   "forgotten (default " +
                       std::to_string(defaultLimitedAddresses) + ")")
      ->check(CLI::Range(minLimitedAddresses, maxLimitedAddresses))
      ->needs(authOption);

  ConfigRequest configured;
  CLI::App* configCommand = app.add_subcommand(
      "config", "print a configuration for lighttpd, nginx or Apache serving a site for good");
  configCommand->add_option("SERVER", configured.server, "lighttpd, nginx or apache")
      ->required()
      ->check(CLI::IsMember({"lighttpd", "nginx", "apache"}));
  configCommand
      ->add_option("DIR", configured.dir, "a site, or a folder whose sub-folders are sites")
      ->required();
  configCommand
      ->add_option("--address", configured.address,
                   "address to listen on (default 0.0.0.0: every IPv4 address)")
      ->check(CLI::Validator(addressProblem, "ADDRESS", "address"));
  configCommand
      ->add_option("--port", configured.port, "port to listen on (default 443 with TLS, else 80)")
      ->check(CLI::Range(1, 65535));
  configCommand
      ->add_option("--host-name", configured.hostNames,
                   "a name clients reach the server by (repeatable); commands naming any other "
                   "Host are refused")
      ->check(CLI::Validator(hostNameProblem, "NAME", "host name"));
  configCommand->add_option("--auth", configured.authFile,
                            "htpasswd file (zvsite user add): ask for a password on the scripts");
  configCommand->add_option("--tls-cert", configured.tlsCert,
                            "PEM certificate (chain): serve https");
  configCommand->add_option("--tls-key", configured.tlsKey, "PEM private key of --tls-cert");
  configCommand->add_option(
      "--socket", configured.socket,
      std::string("nginx, apache --fastcgi: the socket of zvsite fastcgi (default ") +
          socketFolder + "/NAME/socket, NAME the folder's name)");
  configCommand->add_option("--run-dir", configured.runDir,
                            std::string("folder made for the scripts' links (cgi-bin/), an "
                                        "empty root (www/) and lighttpd's sockets (default ") +
                                runFolder + "/NAME)");
  configCommand->add_flag("--cgi", configured.cgi,
                          "lighttpd: run the scripts as plain CGI instead of FastCGI");
  configCommand
      ->add_option("--user", configured.user,
                   "lighttpd: the user it runs as after starting as root, who runs the scripts "
                   "and must be able to write the sites and the run folder (default www-data)")
      ->check(CLI::Validator(systemUserProblem, "USER", "user"));
  configCommand->add_flag("--fastcgi", configured.fastCgi,
                          "apache: send the scripts' requests to zvsite fastcgi on --socket "
                          "(mod_proxy_fcgi) instead of running them (mod_cgid)");

  std::string socket;
  CLI::App* fastCgiCommand = app.add_subcommand(
      "fastcgi", "answer the scripts' requests on a Unix socket, for nginx, until stopped");
  fastCgiCommand->add_option("DIR", dir, "a site, or a folder whose sub-folders are sites")
      ->required();
  fastCgiCommand
      ->add_option("--socket", socket,
                   "Unix socket to listen on (made with mode 0660: the web server must be in "
                   "this process's group)")
      ->required();

  CLI::App* userCommand = app.add_subcommand("user", "manage the users of an htpasswd file");
  userCommand->require_subcommand(1);
  CLI::App* addCommand = userCommand->add_subcommand(
      "add", "add a user or change a password (read from the terminal without echo, or stdin)");
  addCommand->add_option("NAME", user, "user name")->required();
  addCommand->add_option("--auth", authFile, "htpasswd file")->required();
  std::string hash = "yescrypt";
  addCommand
      ->add_option("--hash", hash,
                   "yescrypt (default) or bcrypt (which Apache checks itself, also where "
                   "the system's crypt() knows no yescrypt)")
      ->check(CLI::IsMember({"yescrypt", "bcrypt"}));
  CLI::App* removeCommand = userCommand->add_subcommand("remove", "remove a user");
  removeCommand->add_option("NAME", user, "user name")->required();
  removeCommand->add_option("--auth", authFile, "htpasswd file")->required();
  CLI::App* listCommand = userCommand->add_subcommand("list", "list the users, one name a line");
  listCommand->add_option("--auth", authFile, "htpasswd file")->required();

  CLI::App* checkCommand = app.add_subcommand(
      "check", "verify that history, index and live documents agree (exit 1 when not)");
  checkCommand->add_option("DIR", dir, "the site")->required();
  checkCommand->add_flag("--repair", repair,
                         "rebuild the index from the history, republish live files, set aside "
                         "files the history does not know");
  checkCommand->add_flag("--full", full,
                         "replay the whole history, not only the changes since the last check");

  CLI::App* maintainCommand = app.add_subcommand(
      "maintain", "pack the history: every version in one pack, with deltas between versions");
  maintainCommand->add_option("DIR", dir, "the site")->required();
  bool automatic = false;
  maintainCommand->add_flag("--auto", automatic,
                            "pack only the new versions, and only when as many loose objects "
                            "have gathered as a write packs after (what the server starts)");

  CLI::App* settingsCommand =
      app.add_subcommand("settings", "show a site's settings, or set some (NAME=VALUE)");
  settingsCommand->add_option("DIR", dir, "the site")->required();
  settingsCommand->add_option("NAME=VALUE", assignments,
                              "name, homepages (/a.html;/b.html), lock-expiry (seconds, 0 never), "
                              "dirskip (folders gettree leaves out), log (no: no check-out log), "
                              "email, admins (users who may set the site up under --auth: "
                              "alice,carol)");

  std::string out;
  CLI::App* exportCommand = app.add_subcommand(
      "export-git", "write a site's whole history as a git repository (bare) for git's tools");
  exportCommand->add_option("DIR", dir, "the site")->required();
  exportCommand->add_option("OUT", out, "the repository to make (new, or an empty folder)")
      ->required();

  std::string to;
  CLI::App* migrateCommand = app.add_subcommand(
      "migrate", "copy a site whole (history, locks, settings, activity) into another store");
  migrateCommand->add_option("DIR", dir, "the site")->required();
  migrateCommand
      ->add_option("--to", to,
                   "where the site goes: a folder (new or empty) for an embedded site, or a "
                   "PostgreSQL database (postgresql:///zv?host=/run/postgresql), which DIR then "
                   "names")
      ->required();
  migrateCommand->add_option("--name", name,
                             "the site's name in PostgreSQL (default: the site's own name)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    fprintf(stderr, "zvsite: %s\nRun zvsite --help (or zvsite SUBCOMMAND --help) for more.\n",
            error.what());
    return exitUsage;
  }
  // The store reports its failures by throwing; each is the admin's to read.
  try {
    if (*createCommand) return create(dir, name, store);
    if (*serveCommand) return serve(served);
    if (*configCommand) return config(configured);
    if (*fastCgiCommand) return fastCgi(dir, socket, fastCgiFront);
    if (*addCommand) return userAdd(user, authFile, hash);
    if (*removeCommand) return userRemove(user, authFile);
    if (*listCommand) return userList(authFile);
    if (*checkCommand) return check(dir, repair, full);
    if (*maintainCommand) return maintain(dir, automatic);
    if (*settingsCommand) return settings(dir, assignments);
    if (*exportCommand) return exportGit(dir, out);
    if (*migrateCommand) return migrate(dir, to, name);
  } catch (const StoreError& failure) {
    return complain(failure.what());
  }
  return exitUsage;
}

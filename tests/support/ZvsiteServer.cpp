/*
 * Starts and stops the zvsite program for tests, and runs it as a one-off tool or as a CGI script.
 * runWith() is the shared core: it forks, wires pipes to the child's standard streams, lets a
 * callback exec the program, feeds the input, then collects both outputs and the exit status;
 * tool() and cgi() only choose what the child execs. A server goes through makeSites() (zvsite
 * create and user add, whose stderr lands in setupLog), then launch(), which runs zvsite serve on
 * port 0 and reads the chosen port from its output. start() retries launch(), stop() ends the
 * process group, and the URL helpers turn listenPort and site names into client settings.
 */
#include "tests/support/ZvsiteServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "client/ZVwire.h"

namespace {

// How long launch() waits for the ready line, and how long stop() waits after each signal it
// sends.
constexpr int startSeconds = 60;
constexpr int stopSeconds = 30;
// Markers in zvsite serve's standard output: the text after hostLine names the address, and
// readyLine means it is serving.
const char* const hostLine = "server host: ";
const char* const readyLine = "press Ctrl-C to stop";

// The pointers aim into `args`, so it must stay alive and must not be resized until exec; the list
// ends with the null that execv needs.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return argv;
}

// Reads until end of file or a read error, retrying interrupted reads, so it returns only once
// every writer of the pipe has closed it.
void drainInto(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Waits for `pid` at most `seconds`; true when it ended.
bool waitFor(pid_t pid, int seconds, int& status) {
  // Polls every 10 ms; ECHILD, which comes when the child was already reaped, also counts as
  // ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// ZVSITE_PROGRAM is a path set at build time; tool() and becomeCgi() exec it directly, with no
// PATH search.
std::string ZvsiteServer::program() { return ZVSITE_PROGRAM; }

void ZvsiteServer::becomeCgi(const std::string& siteDir, const std::string& contentLength,
                             const std::vector<std::string>& environment) {
  // The variables a web server would set for the library's POST, before `environment` edits them.
  std::vector<std::string> variables{"REQUEST_METHOD=POST",
                                     "GATEWAY_INTERFACE=CGI/1.1",
                                     std::string("SCRIPT_NAME=/cgi-bin/") + ZVwire::documentScript,
                                     "PATH_INFO=/",
                                     "HTTP_HOST=localhost",
                                     "CONTENT_TYPE=application/x-zelvion",
                                     "CONTENT_LENGTH=" + contentLength,
                                     "ZVSITE_ROOT=" + siteDir};
  // Each change first removes every variable of its name (the text before '=', or the whole
  // string), then adds itself only if it has '='; e.g. "HTTP_HOST" drops the host and
  // "CONTENT_LENGTH=7" replaces the length.
  for (const std::string& change : environment) {
    std::string name = change.substr(0, change.find('='));
    for (auto at = variables.begin(); at != variables.end();) {
      at = at->substr(0, at->find('=')) == name ? variables.erase(at) : at + 1;
    }
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  std::vector<char*> pointers;
  for (std::string& variable : variables) pointers.push_back(&variable[0]);
  pointers.push_back(nullptr);
  // argv holds only the script name, and the environment is exactly `variables`, so nothing of the
  // caller's environment is passed on.
  execle(ZVSITE_PROGRAM, ZVwire::documentScript, static_cast<char*>(nullptr), pointers.data());
  // Reached only when execle fails.
  _exit(127);
}

ZvsiteServer::ToolRun ZvsiteServer::tool(const std::vector<std::string>& args,
                                         const std::string& input) {
  // The program path becomes argv[0], followed by `args`.
  std::vector<std::string> all{program()};
  all.insert(all.end(), args.begin(), args.end());
  return runWith(input, [&all] {
    std::vector<char*> argv = argvOf(all);
    execv(argv[0], argv.data());
  });
}

ZvsiteServer::ToolRun ZvsiteServer::cgi(const std::string& siteDir,
                                        const std::string& contentLength, const std::string& body,
                                        const std::vector<std::string>& environment) {
  // The lambda holds references to the arguments; it runs in the child before runWith returns, so
  // they are still alive.
  return runWith(body, [&] { becomeCgi(siteDir, contentLength, environment); });
}

ZvsiteServer::ToolRun ZvsiteServer::runWith(const std::string& input,
                                            const std::function<void()>& become) {
  ToolRun run;
  // A program may refuse its input unread and exit before it is written: the
  // write then fails with EPIPE rather than killing the test.
  static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  // All three pipes are close-on-exec: the child's dup2 copies on 0, 1 and 2 survive exec, while
  // the original ends do not.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  pid_t child = fork();
  if (child == 0) {
    // An ignored SIGPIPE would stay ignored across exec, so the child gets the default back.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    become();
    // Reached when `become` returns without exec.
    _exit(127);
  }
  // The parent drops the child's ends so that its reads see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Inputs are small (a password, a request), so writing first cannot block on output.
  size_t done = 0;
  // child > 0 skips writing and waiting when fork failed; the drains then end at once and
  // run.status stays -1.
  while (child > 0 && done < input.size()) {
    ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closing the write end gives the child end of file on its standard input.
  close(in[1]);
  // Standard error is drained on a second thread while standard output is read here, so a child
  // blocked on a full stderr pipe cannot stall the stdout read.
  std::thread errors([&] { drainInto(err[0], run.err); });
  drainInto(out[0], run.out);
  errors.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves status at -1.
  if (child > 0 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

ZvsiteServer::ZvsiteServer() : ZvsiteServer(Options()) {}

ZvsiteServer::ZvsiteServer(Options options) : options(std::move(options)), root("zvsite-test") {}

ZvsiteServer::~ZvsiteServer() { stop(); }

// existingSite wins; with no sites the one site is root/site; otherwise it is root/sites/<name>,
// where an empty name means "default".
std::string ZvsiteServer::siteDir(const std::string& site) const {
  if (!options.existingSite.empty()) return options.existingSite;
  if (options.sites.empty()) return root.file("site");
  return root.file("sites/" + (site.empty() ? std::string("default") : site));
}

std::string ZvsiteServer::authFile() const {
  return options.users.empty() ? std::string() : root.file("htpasswd");
}

std::string ZvsiteServer::host() const { return "127.0.0.1:" + std::to_string(listenPort); }

// E.g. "marketing" gives "/marketing"; both "" and "default" give "/".
std::string ZvsiteServer::suffix(const std::string& site) const {
  return site.empty() || site == "default" ? "/" : "/" + site;
}

std::string ZvsiteServer::baseUrl(const std::string& site) const {
  return "http://" + host() + (site.empty() || site == "default" ? "" : "/" + site);
}

// setupLog comes first, so failures of zvsite create or user add appear before any serving
// messages.
std::string ZvsiteServer::log() const { return setupLog + errors() + lighttpdLog(); }

std::string ZvsiteServer::errors() const { return readFile(root.file("serve.log")); }

std::string ZvsiteServer::lighttpdLog() const { return readFile(lighttpdLogFile()); }

std::string ZvsiteServer::sanitizerReports() const {
  std::istringstream lines(log());
  std::string line, reports;
  while (std::getline(lines, line)) {
    if (line.find("Sanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos)
      reports += line + "\n";
  }
  return reports;
}

// Stops at the first failing step and returns false, with each step's standard error added to
// setupLog. With existingSite, nothing is created and that folder is served.
bool ZvsiteServer::makeSites() {
  if (!root.made()) return false;
  if (!options.existingSite.empty()) {
    servedDir = options.existingSite;
    return true;
  }
  std::vector<std::string> names = options.sites;
  // An empty name stands for the one site, which is created under options.siteName.
  if (names.empty()) names.push_back("");
  for (const std::string& name : names) {
    std::string dir = siteDir(name);
    std::vector<std::string> args{"create", dir, "--name", name.empty() ? options.siteName : name};
    if (!options.store.empty()) args.insert(args.end(), {"--store", options.store});
    ToolRun made = tool(args);
    setupLog += made.err;
    if (made.status != 0) return false;
  }
  for (const auto& [user, password] : options.users) {
    // The password goes on standard input, followed by a newline.
    ToolRun added = tool({"user", "add", user, "--auth", authFile()}, password + "\n");
    setupLog += added.err;
    if (added.status != 0) return false;
  }
  // servedDir is what zvsite serve gets: either the one site's folder or the folder holding all
  // sites. Once it is set, start() does not create the sites again.
  servedDir = options.sites.empty() ? siteDir() : root.file("sites");
  return true;
}

bool ZvsiteServer::start() {
  if (servedDir.empty() && !makeSites()) return false;
  // A free port can be taken between its choice and lighttpd's bind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each failed attempt is cleaned up by stop() before the next one; there are three tries in
    // all.
    if (launch()) return true;
    stop();
  }
  return false;
}

bool ZvsiteServer::launch() {
  // Port 0 lets zvsite serve pick the port, which launch() then reads back from its output.
  std::vector<std::string> args{program(), "serve", servedDir,        "--port",
                                "0",       "--log", lighttpdLogFile()};
  if (options.cgi) args.push_back("--cgi");
  args.insert(args.end(), options.serveArgs.begin(), options.serveArgs.end());
  if (!options.users.empty()) {
    args.push_back("--auth");
    args.push_back(authFile());
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::string logPath = root.file("serve.log");
  // Taken before fork so that the child can compare it with getppid().
  pid_t parent = getpid();
  serve = fork();
  if (serve == 0) {
    // The child leads its own process group, so stop() can kill lighttpd and the scripts together
    // with it.
    setpgid(0, 0);
    // Should the test die without its destructor, serving ends too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come, so the child quits
    // now.
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // stdin comes from /dev/null, stdout goes to the pipe read below, and stderr is appended to
    // serve.log, which errors() returns.
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(logFd, 2);
    std::vector<char*> argv = argvOf(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Closing the parent's write end makes read return 0 when the child exits, which ends the wait
  // early.
  close(out[1]);
  if (serve < 0) {
    close(out[0]);
    return false;
  }
  std::string text;
  bool ready = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startSeconds);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    // A 100 ms poll keeps the deadline checked while output is slow to arrive.
    int polled = poll(&wait, 1, 100);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    char buffer[1024];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error means the child is gone or has closed its output.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    ready = text.find(readyLine) != std::string::npos;
  }
  close(out[0]);
  size_t at = text.find(hostLine);
  if (!ready || at == std::string::npos) return false;
  std::string hostText =
      text.substr(at + strlen(hostLine), text.find('\n', at) - at - strlen(hostLine));
  // The number after the last ':' is the port, 8123 above; text that is not a number gives 0, and
  // so false.
  listenPort = std::atoi(hostText.substr(hostText.rfind(':') + 1).c_str());
  return listenPort > 0;
}

void ZvsiteServer::stop() {
  // serve is -1 before launch and after stop, so repeated calls do nothing.
  if (serve <= 0) return;
  int status = 0;
  kill(serve, SIGTERM);
  if (!waitFor(serve, stopSeconds, status)) {
    // When the graceful stop times out, the whole group (lighttpd and the scripts) is killed, and
    // so is the process itself, in case it is not in that group.
    kill(-serve, SIGKILL);
    kill(serve, SIGKILL);
    waitFor(serve, stopSeconds, status);
  }
  serve = -1;
}

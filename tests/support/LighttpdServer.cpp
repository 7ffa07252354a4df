/*
 * Runs lighttpd as a child process for interop tests. The constructor prepares a temporary
 * document root, addCgi and addFile fill it, and start writes a configuration for a fresh loopback
 * port, forks the server in the foreground and waits until it accepts connections. The TLS module
 * and HTTP/1.0 mode go into the configuration only when asked for. stop sends SIGTERM and reaps
 * the child, and the destructor calls it.
 */
#include "tests/support/LighttpdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackSocket.h"

namespace {

const char* const program = "/usr/sbin/lighttpd";
constexpr int startSeconds = 5;

}  // namespace

bool LighttpdServer::installed() { return access(program, X_OK) == 0; }

bool LighttpdServer::tlsInstalled() {
  // Only this one fixed path for the module is checked.
  return installed() && access("/usr/lib/lighttpd/mod_openssl.so", R_OK) == 0;
}

LighttpdServer::LighttpdServer(bool http10) : oldProtocol(http10), root("zv-lighttpd") {
  // Without the temporary directory nothing is created, and start later refuses to run.
  if (root.made()) std::filesystem::create_directories(root.file("www/cgi-bin"));
}

LighttpdServer::~LighttpdServer() { stop(); }

void LighttpdServer::addCgi(const std::string& name, const std::string& text) {
  std::string path = root.file("www/cgi-bin/" + name);
  writeFile(path, text);
  // Mode 0755 lets lighttpd run the script directly, since cgi.assign maps .cgi to an empty
  // interpreter.
  chmod(path.c_str(), 0755);
}

void LighttpdServer::addFile(const std::string& name, const std::string& content) {
  writeFile(root.file("www/" + name), content);
}

std::string LighttpdServer::url(const std::string& path) const {
  return (tlsPem.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(listenPort) + path;
}

std::string LighttpdServer::errorLog() const { return readFile(root.file("error.log")); }

bool LighttpdServer::start() {
  if (!root.made() || !installed()) return false;
  // The free port may be taken by someone else before lighttpd binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (launch()) return true;
    // stop reaps the failed child before the next attempt picks a new port.
    stop();
  }
  return false;
}

bool LighttpdServer::launch() {
  // Each launch takes a new port, because the last one may have been lost to another process.
  listenPort = LoopbackServer::unusedPort();
  std::string config = root.file("lighttpd.conf");
  writeFile(
      config,
      "server.document-root = \"" + root.file("www") +
          "\"\n"
          "server.bind = \"127.0.0.1\"\n"
          "server.port = " +
          std::to_string(listenPort) +
          "\n"
          "server.modules = (\"mod_cgi\"" +
          (tlsPem.empty() ? "" : ", \"mod_openssl\"") + ")\n" +
          (tlsPem.empty() ? "" : "ssl.engine = \"enable\"\nssl.pemfile = \"" + tlsPem + "\"\n") +
          "cgi.assign = (\".cgi\" => \"\")\n"
          "server.stream-response-body = 2\n"
          "server.errorlog = \"" +
          root.file("error.log") + "\"\n" +
          (oldProtocol ? "server.protocol-http11 = \"disable\"\n" : ""));
  child = fork();
  if (child == 0) {
    // -D keeps lighttpd in the foreground, so child stays its process id and stop can signal and
    // reap it.
    execl(program, program, "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return false;
  // The launch counts as working only when awaitListener reports the port open within
  // startSeconds.
  return awaitListener(listenPort, child, startSeconds);
}

void LighttpdServer::stop() {
  if (child <= 0) return;
  kill(child, SIGTERM);
  int status = 0;
  // The wait is retried only on EINTR. Resetting child to -1 makes a second stop, such as the
  // destructor's after start's retries, do nothing.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
}

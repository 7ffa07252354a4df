// Check-out, edit and check-in of one HTML document, the way an authoring
// application drives libzvclient. Without arguments the site server is a small
// in-process stand-in on 127.0.0.1 that keeps its documents in memory and
// answers the handful of commands used here, so the example runs anywhere
// without a web server. With a host[:port] argument it works on that server
// instead (scripts/run-site-example.sh serves a new site with zvsite).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/ZVclient.h"
#include "examples/SiteCommand.h"

namespace {

// One request at a time, one request per connection, as the client makes them.
class DemoSiteServer {
 public:
  DemoSiteServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      perror("demo server");
      exit(1);
    }
    port = ntohs(address.sin_port);
    documents["/index.html"] =
        "<html><head><title>Demo</title></head>\n"
        "<body><h1>Hello</h1><img src=\"logo.gif\"></body></html>\n";
    worker = std::thread([this] { serve(); });
  }

  ~DemoSiteServer() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    worker.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

 private:
  void serve() {
    for (;;) {
      int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      std::string request = readRequest(connection);
      std::string answer = handle(request);
      std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string whole = head + answer;
      for (size_t sent = 0; sent < whole.size();) {
        ssize_t n = write(connection, whole.data() + sent, whole.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(connection);
    }
  }

  // The body of one request (the head is read and dropped).
  static std::string readRequest(int connection) {
    std::string data;
    char chunk[8192];
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    for (;;) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          size_t field = data.find("Content-Length:");
          if (field == std::string::npos) field = data.find("content-length:");
          wanted = field < headEnd ? std::strtoul(data.c_str() + field + 15, nullptr, 10) : 0;
        }
      }
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted) break;
      ssize_t n = read(connection, chunk, sizeof chunk);
      if (n <= 0) return "";
      data.append(chunk, static_cast<size_t>(n));
    }
    return data.substr(headEnd + 4, wanted);
  }

  std::string handle(const std::string& body) {
    std::lock_guard<std::mutex> hold(lock);
    SiteCommand c(body);
    std::string command = c["cmd"];
    std::string url = c["url"];
    if (command == "init") return "http://" + host() + "/site\n1\ndemo\nrcs\n/index.html\n";
    if (command == "getver") {
      if (documents.count(url) == 0) return "ZV_ERROR:404:no such document\r\n";
      log += "getver " + url + " by " + c["usr"] + " (" + c["msg"] + ")\n";
      return documents[url];
    }
    if (command == "put") {
      documents[url] = c.content;
      log += "put " + url + " by " + c["usr"] + " (" + c["msg"] + ")\n";
      return "OK\n";
    }
    if (command == "handlelock") {
      log += "handlelock " + url + " lock=" + c["lock"] + "\n";
      return "OK\n";
    }
    if (command == "getvcslog") return log;
    return "ZV_ERROR:501:unknown command\r\n";
  }

  int listener = -1;
  unsigned short port = 0;
  std::thread worker;
  std::mutex lock;
  std::map<std::string, std::string> documents;
  std::string log;
};

int fail(ZVclient& client, const char* what) {
  char* message = nullptr;
  int number = client.ZVerrno(&message);
  fprintf(stderr, "%s failed: error %d %s\n", what, number, message != nullptr ? message : "");
  free(message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<DemoSiteServer> ownServer;
  std::string host;
  if (argc > 1) {
    host = argv[1];
  } else {
    ownServer = std::make_unique<DemoSiteServer>();
    host = ownServer->host();
  }
  char workDir[] = "/tmp/zvsitedemo.XXXXXX";
  if (mkdtemp(workDir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }

  ZVclient client;
  if (client.init("demo", host.c_str(), "/", "alice", workDir, nullptr, nullptr) != 0)
    return fail(client, "init");
  printf("site base URL: %s\n", client.siteBaseUrl());

  // Check out and lock the page; the local path comes back through ZVerrno.
  if (client.get("/index.html", nullptr, nullptr, "retitle page", 1, 0) != 0)
    return fail(client, "get");
  char* localPath = nullptr;
  client.ZVerrno(&localPath);
  std::string local = localPath;
  free(localPath);
  std::string checkedOut;
  readWhole(local, checkedOut);
  printf("checked out to %s; first line:\n  %s", local.c_str(),
         checkedOut.substr(0, checkedOut.find('\n') + 1).c_str());

  // Edit the local copy as an editor would: the marker line stays in place.
  size_t end = checkedOut.rfind("</body>");
  checkedOut.insert(end != std::string::npos ? end : checkedOut.size(), "<p>Edited offline.</p>");
  std::ofstream(local, std::ios::binary | std::ios::trunc) << checkedOut;

  if (client.put("/index.html", local.c_str(), "new title") != 0) return fail(client, "put");
  if (client.handlelock("/index.html", 0) != 0) return fail(client, "handlelock");
  // What the site holds now: the edit, without the marker, which check-in took out.
  std::string again = std::string(workDir) + "/again.html";
  if (client.get("/index.html", again.c_str(), nullptr, nullptr, 0, 0) != 0)
    return fail(client, "second get");
  std::string current;
  readWhole(again, current);
  printf("checked out again:\n%s", current.substr(current.find('\n') + 1).c_str());

  if (client.getLogData("/index.html") != 0) return fail(client, "getLogData");
  printf("server log:\n%s", static_cast<const char*>(client.replyBody()));

  unlink(local.c_str());
  unlink(again.c_str());
  rmdir(workDir);
  return 0;
}

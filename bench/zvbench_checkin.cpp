// Peak memory of checking in the largest file a check-in accepts
// (ZVclient::maxDocumentBytes, 10,239,999 bytes) against the loopback fixture.
// The file's bytes should be held once, in the body buffer, so the peak
// resident size stays within the file size plus 4 MiB. The server runs in a
// child process, so its own copy of the request does not count; the
// large-transfer pause is turned off.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "client/ZVclient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace {

const unsigned fileSize = ZVclient::maxDocumentBytes;

// Serves until the parent closes `control`; reports the port through `portOut`.
[[noreturn]] void runServer(int portOut, int control) {
  {
    LoopbackServer server;
    server.replyAlways(LoopbackReply::ok("OK\n"));
    int port = server.port();
    if (write(portOut, &port, sizeof port) != sizeof port) _exit(1);
    char byte;
    while (read(control, &byte, 1) > 0) {
    }
  }
  _exit(0);
}

// An HTML document with the check-out marker in front, written in pieces so
// that writing it does not raise this process's peak.
bool writeDocument(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string head = std::string(ZVwire::markerOpening) + "http://site/" + ZVwire::markerClosing +
                     "<html><body>\n";
  std::string piece(65536, 'x');
  for (size_t i = 79; i < piece.size(); i += 80) piece[i] = '\n';
  unsigned written = 0;
  bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  written += head.size();
  while (ok && written < fileSize) {
    size_t n = std::min<size_t>(piece.size(), fileSize - written);
    ok = write(fd, piece.data(), n) == static_cast<ssize_t>(n);
    written += n;
  }
  return close(fd) == 0 && ok;
}

long peakKiB() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  int portPipe[2];
  int controlPipe[2];
  if (pipe(portPipe) != 0 || pipe(controlPipe) != 0) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(controlPipe[1]);
    runServer(portPipe[1], controlPipe[0]);
  }
  close(controlPipe[0]);
  int port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

  TempDir dir("zvbench");
  std::string path = dir.file("big.html");
  if (!dir.made() || !writeDocument(path)) return 1;

  long before = peakKiB();
  int result;
  double seconds;
  {
    ZVclient client;
    client.setTransferPause(0);
    std::string host = "127.0.0.1:" + std::to_string(port);
    client.set(host.c_str(), "/", "bench", nullptr, nullptr, nullptr);
    auto start = std::chrono::steady_clock::now();
    result = client.put("/big.html", path.c_str(), "benchmark check-in");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) fprintf(stderr, "put failed: error %d\n", client.ZVerrno(nullptr));
  }
  long peak = peakKiB();

  close(controlPipe[1]);
  waitpid(child, nullptr, 0);

  double fileMiB = fileSize / 1048576.0;
  double peakMiB = peak / 1024.0;
  printf("check-in of %u bytes (%.2f MiB) in %.3f s\n", fileSize, fileMiB, seconds);
  printf("peak RSS before check-in: %.2f MiB\n", before / 1024.0);
  printf("peak RSS: %.2f MiB = file size + %.2f MiB (target: file size + 4 MiB at most) %s\n",
         peakMiB, peakMiB - fileMiB, peakMiB - fileMiB <= 4.0 ? "ok" : "OVER");
  return result == 0 ? 0 : 1;
}

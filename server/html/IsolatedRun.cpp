#include "server/html/IsolatedRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "server/base/DescriptorIo.h"

namespace {

constexpr size_t readBlock = 65536;
constexpr int childFailed = 1;
const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// The child's address space now, from /proc/self/statm (its first field,
// in pages); 0 when it cannot be read.
size_t addressSpace() {
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
  fclose(statm);
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void limitChild() {
  rlimit cpu{childCpuSeconds, childCpuSeconds};
  setrlimit(RLIMIT_CPU, &cpu);
  size_t now = addressSpace();
  if (now == 0) _exit(childFailed);
  rlimit memory{now + childMemoryBytes, now + childMemoryBytes};
  if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(childFailed);
}

bool runChild(const std::function<std::string()>& work, std::string& result) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    fprintf(stderr, "zvsite: making a pipe: %s\n", strerror(errno));
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "zvsite: starting a child process: %s\n", strerror(errno));
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    // A crash ends the child by its signal, not in the handlers the parent
    // installed (a sanitizer's or a fuzzer's would report it as their own).
    for (int fatal : fatalSignals) signal(fatal, SIG_DFL);
    limitChild();
    // _exit: the parent's buffers, databases and sockets are not the child's
    // to flush or close; an exception must not unwind into the parent's code.
    try {
      _exit(writeAll(channel[1], work()) ? 0 : childFailed);
    } catch (...) {
      _exit(childFailed);
    }
  }
  close(channel[1]);
  char block[readBlock];
  bool failed = false;
  for (;;) {
    size_t got = readFully(channel[0], block, sizeof block, failed);
    result.append(block, got);
    if (got < sizeof block) break;
  }
  close(channel[0]);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped == child && !failed && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFSIGNALED(status))
    fprintf(stderr, "zvsite: a child process ended by signal %d (%s)\n", WTERMSIG(status),
            strsignal(WTERMSIG(status)));
  else
    fprintf(stderr, "zvsite: a child process failed\n");
  result.clear();
  return false;
}

}  // namespace

bool runIsolated(const std::function<std::string()>& work, std::string& result) {
  result.clear();
  // With SIGCHLD ignored (a web server may pass that on) the child would be
  // reaped unseen and a crash could not be told from success.
  struct sigaction defaultAction {};
  struct sigaction previous {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &defaultAction, &previous);
  bool done = runChild(work, result);
  sigaction(SIGCHLD, &previous, nullptr);
  return done;
}

void packField(std::string& packed, std::string_view field) {
  packed += std::to_string(field.size());
  packed += ' ';
  packed += field;
  packed += ' ';
}

bool unpackField(std::string_view packed, size_t& at, std::string_view& field) {
  size_t space = packed.find(' ', at);
  if (space == std::string_view::npos) return false;
  size_t length = 0;
  auto [end, error] = std::from_chars(packed.data() + at, packed.data() + space, length);
  if (error != std::errc() || end != packed.data() + space || length >= packed.size() - space ||
      packed[space + 1 + length] != ' ')
    return false;
  field = packed.substr(space + 1, length);
  at = space + length + 2;
  return true;
}

void packNumber(std::string& packed, unsigned long number) {
  packField(packed, std::to_string(number));
}

bool unpackNumber(std::string_view packed, size_t& at, unsigned long& number) {
  std::string_view field;
  if (!unpackField(packed, at, field)) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  return error == std::errc() && end == field.data() + field.size() && !field.empty();
}

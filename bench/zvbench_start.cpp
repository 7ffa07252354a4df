// The CPU a CGI request costs zvsite, as a web server runs it once per
// request: the program's bare start and exit (a request refused before any
// site work) beside /bin/true, and a getver (which reads the document from
// the history, so loads and starts libgit2) and a getmeta (which reads only
// the site database) beside that bare start. CPU is the child's own user and
// system time (wait4), so nothing this program does is counted.
//
//   zvbench_start [--rounds N]   rows in bench.sh's runs.tsv form, per round
//                                the mean of a batch of runs of each
//   zvbench_start --smoke        a few runs, to see it works
//   --program PATH               measure that zvsite instead of this build's
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

extern char** environ;

namespace {

struct Run {
  std::string work;
  std::string implementation;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string body;
};

struct Cost {
  double wall = 0;
  double cpu = 0;
};

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// One run of `run` with its body on stdin and its output thrown away; false
// when it could not start or did not exit 0.
bool once(const Run& run, const std::string& bodyFile, Cost& cost) {
  std::vector<char*> args, environment;
  for (const std::string& arg : run.args) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& variable : run.environment)
    environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, bodyFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  int failed =
      posix_spawn(&child, run.args[0].c_str(), &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  cost.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> cgiEnvironment(const std::string& siteDir, const std::string& method,
                                        size_t length) {
  return {"REQUEST_METHOD=" + method,
          "GATEWAY_INTERFACE=CGI/1.1",
          "SCRIPT_NAME=/cgi-bin/zelvion.cgi",
          "PATH_INFO=/",
          "HTTP_HOST=localhost",
          "CONTENT_TYPE=application/x-zelvion",
          "CONTENT_LENGTH=" + std::to_string(length),
          "ZVSITE_ROOT=" + siteDir,
          "REMOTE_USER=bench"};
}

std::string request(const std::string& command) {
  return "cmd=" + command + "&url=/index.html&usr=bench\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  int batch = 25;
  std::string program = ZvsiteServer::program();
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      rounds = 1;
      batch = 2;
    } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else {
      fprintf(stderr, "usage: zvbench_start [--rounds N | --smoke] [--program PATH]\n");
      return 2;
    }
  }
  TempDir work("zvbench");
  std::string site = work.file("site");
  if (ZvsiteServer::tool({"create", site}).status != 0) {
    fprintf(stderr, "zvbench_start: zvsite create failed\n");
    return 1;
  }
  std::string getver = request("getver"), getmeta = request("getmeta");
  std::vector<Run> runs = {
      {"cgi/start", "true", {"/bin/true"}, {}, ""},
      {"cgi/start", "zvsite", {program}, cgiEnvironment(site, "GET", 0), ""},
      {"cgi/getver", "zvsite-start", {program}, cgiEnvironment(site, "GET", 0), ""},
      {"cgi/getver", "zvsite", {program}, cgiEnvironment(site, "POST", getver.size()), getver},
      {"cgi/getmeta", "zvsite-start", {program}, cgiEnvironment(site, "GET", 0), ""},
      {"cgi/getmeta", "zvsite", {program}, cgiEnvironment(site, "POST", getmeta.size()), getmeta},
  };
  printf("# work\timplementation\twall seconds\tCPU seconds (one run, mean of %d)\n", batch);
  for (int round = 0; round < rounds; ++round) {
    for (const Run& run : runs) {
      std::string bodyFile = work.file("body");
      FILE* file = fopen(bodyFile.c_str(), "wb");
      if (file == nullptr || fwrite(run.body.data(), 1, run.body.size(), file) != run.body.size() ||
          fclose(file) != 0) {
        fprintf(stderr, "zvbench_start: cannot write %s\n", bodyFile.c_str());
        return 1;
      }
      Cost cost;
      for (int i = 0; i < batch; ++i) {
        if (!once(run, bodyFile, cost)) {
          fprintf(stderr, "zvbench_start: %s (%s) failed\n", run.work.c_str(),
                  run.implementation.c_str());
          return 1;
        }
      }
      printf("%s\t%s\t%.6f\t%.6f\n", run.work.c_str(), run.implementation.c_str(),
             cost.wall / batch, cost.cpu / batch);
    }
  }
  return 0;
}

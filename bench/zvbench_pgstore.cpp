// The PostgreSQL store beside the embedded one, through libzvclient against
// zvsite serve (FastCGI under lighttpd) on 127.0.0.1: sequential check-ins
// (put) and check-outs (getver) of a small document on each store, and
// check-outs by several clients at once served by one front-end and by two
// front-ends of the same PostgreSQL site (--clients of them, 4 by default). The cluster is a
// private one (tests/support/PostgresCluster). Rounds alternate the implementations; each prints
// one line per round as scripts/bench.sh reads them:
//
//   <work>\t<implementation>\t<wall seconds>\t<client CPU seconds>
//
// where the last part of <work> is the number of requests the time is for.
//
//   zvbench_pgstore [--rounds N] [--requests N] [--clients N]
//   zvbench_pgstore --smoke     a few requests of each kind, to see it works
//
// Exit status 77 when PostgreSQL is not installed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVselectClient.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

struct Sizes {
  int rounds = 5;
  int requests = 200;
  int clients = 4;
};

const size_t smallDocument = 1024;
// The exit status that tells ctest the program could not run here (no
// PostgreSQL), as opposed to failing.
const int notRun = 77;

std::string content(int serial) {
  std::string bytes = "version " + std::to_string(serial) + "\n";
  bytes.resize(smallDocument, 'x');
  return bytes;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of `work`, or a negative wall time when it failed.
struct Took {
  double wall = -1;
  double cpu = 0;
};

Took timed(const std::function<bool()>& work) {
  double cpuBefore = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  bool ok = work();
  Took took;
  took.cpu = cpuSeconds() - cpuBefore;
  if (ok)
    took.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return took;
}

bool report(const std::string& work, const std::string& implementation, const Took& took) {
  if (took.wall < 0) {
    fprintf(stderr, "zvbench_pgstore: %s (%s) failed\n", work.c_str(), implementation.c_str());
    return false;
  }
  printf("%s\t%s\t%.6f\t%.6f\n", work.c_str(), implementation.c_str(), took.wall, took.cpu);
  fflush(stdout);
  return true;
}

// One store served by one or two front-ends, with a client signed on to each.
class Served {
 public:
  // `name` tells the sites of one database apart.
  Served(const std::string& store, const std::string& name, int frontEnds) : work("zvbench-pg") {
    ZvsiteServer::Options options;
    options.store = store;
    options.siteName = name;
    servers.push_back(std::make_unique<ZvsiteServer>(options));
    if (!servers[0]->start()) {
      fprintf(stderr, "zvbench_pgstore: zvsite serve did not start\n%s", servers[0]->log().c_str());
      return;
    }
    for (int i = 1; i < frontEnds; ++i) {
      ZvsiteServer::Options another = options;
      another.existingSite = servers[0]->siteDir();
      servers.push_back(std::make_unique<ZvsiteServer>(another));
      if (!servers.back()->start()) {
        fprintf(stderr, "zvbench_pgstore: a second front-end did not start\n%s",
                servers.back()->log().c_str());
        return;
      }
    }
    ZVselectClient client;
    if (!signOn(client, 0)) return;
    std::ofstream(work.file("doc.txt"), std::ios::binary) << content(0);
    ready = client.put("/doc.txt", work.file("doc.txt").c_str(), "start") == 0;
  }

  bool ok() const { return ready; }

  bool signOn(ZVclient& client, int frontEnd) {
    client.setTransferPause(0);
    const ZvsiteServer& server = *servers[static_cast<size_t>(frontEnd) % servers.size()];
    return client.init("bench", server.host().c_str(), "/", "bench", work.path().c_str(), nullptr,
                       nullptr) == 0;
  }

  Took checkIns(int count) {
    ZVselectClient client;
    std::string local = work.file("in.txt");
    if (!signOn(client, 0)) return {};
    return timed([&] {
      for (int i = 0; i < count; ++i) {
        std::ofstream(local, std::ios::binary | std::ios::trunc) << content(++serial);
        if (client.put("/doc.txt", local.c_str(), "bench") != 0) return false;
      }
      return true;
    });
  }

  // `count` check-outs shared by `clients` clients at once, spread over the
  // front-ends.
  Took checkOuts(int count, int clients) {
    std::vector<std::unique_ptr<ZVselectClient>> all;
    for (int c = 0; c < clients; ++c) {
      all.push_back(std::make_unique<ZVselectClient>());
      if (!signOn(*all.back(), c)) return {};
    }
    return timed([&] {
      std::vector<int> failures(static_cast<size_t>(clients), 0);
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
          std::string file = work.file("out" + std::to_string(c) + ".txt");
          for (int i = c; i < count; i += clients)
            failures[static_cast<size_t>(c)] +=
                all[static_cast<size_t>(c)]->get("/doc.txt", file.c_str(), nullptr, nullptr, 0,
                                                 0) != 0;
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (int failed : failures) {
        if (failed != 0) return false;
      }
      return true;
    });
  }

 private:
  TempDir work;
  std::vector<std::unique_ptr<ZvsiteServer>> servers;
  bool ready = false;
  int serial = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  for (int i = 1; i < argc; ++i) {
    auto number = [&](int& into) {
      if (i + 1 >= argc || (into = atoi(argv[++i])) <= 0) {
        fprintf(stderr, "zvbench_pgstore: %s takes a positive number\n", argv[i - 1]);
        exit(2);
      }
    };
    if (strcmp(argv[i], "--smoke") == 0) {
      sizes.rounds = 1;
      sizes.requests = 10;
      sizes.clients = 2;
    } else if (strcmp(argv[i], "--rounds") == 0) {
      number(sizes.rounds);
    } else if (strcmp(argv[i], "--requests") == 0) {
      number(sizes.requests);
    } else if (strcmp(argv[i], "--clients") == 0) {
      number(sizes.clients);
    } else {
      fprintf(stderr,
              "usage: zvbench_pgstore [--rounds N] [--requests N] [--clients N] [--smoke]\n");
      return 2;
    }
  }
  PostgresCluster& pg = PostgresCluster::shared();
  std::string why;
  if (!pg.available()) {
    fprintf(stderr, "zvbench_pgstore: PostgreSQL's server programs are not installed\n");
    return notRun;
  }
  if (!pg.start(why) || !pg.createDatabase("bench", why)) {
    fprintf(stderr, "zvbench_pgstore: no PostgreSQL cluster: %s\n", why.c_str());
    return 1;
  }
  Served embedded("", "embedded", 1);
  Served one(pg.connectionString("bench"), "one", 1);
  Served two(pg.connectionString("bench"), "two", 2);
  if (!embedded.ok() || !one.ok() || !two.ok()) return 1;

  std::string n = std::to_string(sizes.requests);
  std::string checkIn = "pgstore/put/" + n;
  std::string checkOut = "pgstore/getver/" + n;
  std::string shared = "pgstore/shared-getver/" + n;
  for (int round = 0; round < sizes.rounds; ++round) {
    bool ok = report(checkIn, "embedded", embedded.checkIns(sizes.requests)) &&
              report(checkIn, "PostgreSQL", one.checkIns(sizes.requests)) &&
              report(checkOut, "embedded", embedded.checkOuts(sizes.requests, 1)) &&
              report(checkOut, "PostgreSQL", one.checkOuts(sizes.requests, 1)) &&
              report(shared, "one-front-end", one.checkOuts(sizes.requests, sizes.clients)) &&
              report(shared, "two-front-ends", two.checkOuts(sizes.requests, sizes.clients));
    if (!ok) return 1;
  }
  return 0;
}

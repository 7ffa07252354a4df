// Commands per second through libzvclient against zvsite under lighttpd on
// 127.0.0.1: sequential small check-outs (getver) and check-ins (put), four
// clients checking out at once, for plain CGI and FastCGI, next to lighttpd
// serving the same document as a static file (the ceiling); and the cost of
// a check-in on a site of 10 and of 10,000 documents, and of a larger one.
// Clients block in select (ZVselectClient), so waiting costs no CPU.
//
//   zvbench_server            the full run (several minutes)
//   zvbench_server --smoke    a few requests of each kind, to see it works
//   zvbench_server --checkins only 300 check-ins of 5 KB: one client (FastCGI
//                             and CGI) and 8 clients at once (FastCGI), each
//                             on a document of its own; writers take turns
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVselectClient.h"
#include "server/store/Site.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

struct Sizes {
  int requests = 1000;
  int clients = 4;
  int siteChanges = 200;
  int largeChanges = 50;
  int bigSite = 10000;
  size_t largeDocument = 1 << 20;
};

const size_t smallDocument = 1024;
const size_t checkInDocument = 5000;
const int checkInClients = 8;
const int checkInRequests = 300;

std::string content(size_t size, int serial) {
  std::string bytes = "version " + std::to_string(serial) + "\n";
  bytes.resize(size, 'x');
  return bytes;
}

// Runs `work` `count` times; requests per second, or -1 when one failed.
// With `tail`, also the rate of the last tenth of the runs.
double rate(int count, const std::function<bool(int)>& work, double* tail = nullptr) {
  auto start = std::chrono::steady_clock::now();
  int tailStart = count - count / 10;
  auto tailBegan = start;
  for (int i = 0; i < count; ++i) {
    if (i == tailStart) tailBegan = std::chrono::steady_clock::now();
    if (!work(i)) return -1;
  }
  auto end = std::chrono::steady_clock::now();
  if (tail != nullptr)
    *tail = (count - tailStart) / std::chrono::duration<double>(end - tailBegan).count();
  return count / std::chrono::duration<double>(end - start).count();
}

// `clients` threads share `count` requests, each with its own client.
double concurrentRate(int count, int clients, const std::function<bool(ZVclient&, int)>& work,
                      const std::function<bool(ZVclient&)>& prepare) {
  std::vector<std::unique_ptr<ZVselectClient>> all;
  for (int c = 0; c < clients; ++c) {
    all.push_back(std::make_unique<ZVselectClient>());
    all.back()->setTransferPause(0);
    if (!prepare(*all.back())) return -1;
  }
  std::vector<int> failures(static_cast<size_t>(clients), 0);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = c; i < count; i += clients)
        failures[static_cast<size_t>(c)] += !work(*all[static_cast<size_t>(c)], i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  for (int failed : failures) {
    if (failed != 0) return -1;
  }
  return count / took.count();
}

// A GET of `url`, as lighttpd serves a static file: the request engine
// makes one for an empty body.
bool fetch(ZVclient& client, std::string url) {
  char noBody[] = "";
  return client.processUrl(&url[0], noBody, 0, nullptr, 0, nullptr) == 0;
}

std::string cell(double value) {
  if (value < 0) return "failed";
  char text[32];
  snprintf(text, sizeof text, value >= 100 ? "%.0f/s" : "%.1f/s", value);
  return text;
}

// Fills the site with `count` documents in folders of a hundred, written
// straight into history, index and live folder (without syncing each file:
// this is set-up, not what is measured).
bool populate(const std::string& dir, int count) {
  Site site;
  std::string why;
  if (!site.open(dir, why)) {
    fprintf(stderr, "zvbench_server: %s\n", why.c_str());
    return false;
  }
  // The first use of the history starts libgit2 with its options; only then
  // can the set-up turn syncing off.
  site.history().head(why);
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 0);
  Site::WriteLock lock(site);
  std::vector<std::string> bodies;
  std::vector<SiteHistory::Change> changes;
  bodies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string folder = "folder" + std::to_string(i / 100);
    std::string path = folder + "/page" + std::to_string(i) + ".txt";
    bodies.push_back(content(smallDocument, i));
    SiteHistory::Change change;
    change.path = path;
    change.content = bodies.back();
    changes.push_back(change);
    mkdir((dir + "/docs/" + folder).c_str(), 0755);
    std::ofstream(dir + "/docs/" + path, std::ios::binary) << bodies.back();
  }
  std::string id;
  bool conflict = false;
  SiteDatabase& db = site.database();
  bool ok = false;
  try {
    db.begin();
    ok = site.history().commit(changes, "bench", time(nullptr), "many documents", id, conflict,
                               why) &&
         site.index(id, {}, why);
    if (ok) {
      db.clearPending();
      db.commit();
    } else {
      db.rollback();
    }
  } catch (const StoreError& failure) {
    db.rollback();
    why = failure.what();
  }
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  if (!ok) fprintf(stderr, "zvbench_server: filling the site: %s\n", why.c_str());
  return ok;
}

struct Row {
  std::string name;
  std::map<std::string, std::string> cells;
};

class Bench {
 public:
  explicit Bench(const Sizes& sizes) : sizes(sizes) {}

  // The sequential and concurrent rows for one way of running the scripts.
  bool measureScripts(bool cgi, std::vector<Row>& rows) {
    ZvsiteServer server(scripts(cgi));
    if (!started(server)) return false;
    std::string column = cgi ? "CGI" : "FastCGI";
    TempDir work("zvbench");
    std::string local = work.file("doc.txt");
    ZVselectClient client;
    client.setTransferPause(0);
    auto signOn = [&](ZVclient& c) { return signedOn(c, server, work); };
    std::ofstream(local, std::ios::binary) << content(smallDocument, 0);
    if (!signOn(client) || client.put("/doc.txt", local.c_str(), "start") != 0) return false;
    std::string back = work.file("back.txt");

    rows[0].cells[column] = cell(rate(sizes.requests, [&](int) {
      return client.get("/doc.txt", back.c_str(), nullptr, nullptr, 0, 0) == 0;
    }));
    double lastTenth = -1;
    rows[1].cells[column] = cell(rate(
        sizes.requests,
        [&](int i) {
          std::ofstream(local, std::ios::binary | std::ios::trunc) << content(smallDocument, i + 1);
          return client.put("/doc.txt", local.c_str(), "bench") == 0;
        },
        &lastTenth));
    rows[2].cells[column] = cell(lastTenth);
    rows[3].cells[column] = cell(concurrentRate(
        sizes.requests, sizes.clients,
        [&](ZVclient& c, int i) {
          std::string file = work.file("back" + std::to_string(i % sizes.clients) + ".txt");
          return c.get("/doc.txt", file.c_str(), nullptr, nullptr, 0, 0) == 0;
        },
        signOn));
    if (!cgi) {
      std::string url = server.baseUrl() + "/doc.txt";
      rows[0].cells["static file"] =
          cell(rate(sizes.requests, [&](int) { return fetch(client, url); }));
      rows[3].cells["static file"] = cell(concurrentRate(
          sizes.requests, sizes.clients, [&](ZVclient& c, int) { return fetch(c, url); },
          [](ZVclient&) { return true; }));
    }
    server.stop();
    return server.sanitizerReports().empty();
  }

  // Check-ins of a 5 KB document: one client, then `checkInClients` at once
  // (FastCGI only), each on its own document. Cells are check-ins per second
  // and, for one client, the milliseconds each took.
  bool measureCheckIns(bool cgi, std::vector<Row>& rows) {
    ZvsiteServer server(scripts(cgi));
    if (!started(server)) return false;
    std::string column = cgi ? "CGI" : "FastCGI";
    TempDir work("zvbench");
    auto signOn = [&](ZVclient& c) { return signedOn(c, server, work); };
    auto checkIn = [&](ZVclient& c, int client, int i) {
      std::string local = work.file("page" + std::to_string(client) + ".txt");
      std::ofstream(local, std::ios::binary | std::ios::trunc) << content(checkInDocument, i + 1);
      std::string url = "/page" + std::to_string(client) + ".txt";
      return c.put(url.c_str(), local.c_str(), "bench") == 0;
    };
    ZVselectClient client;
    client.setTransferPause(0);
    if (!signOn(client) || !checkIn(client, 0, -1)) return false;
    double one = rate(sizes.requests, [&](int i) { return checkIn(client, 0, i); });
    rows[0].cells[column] = cell(one);
    char each[32];
    snprintf(each, sizeof each, "%.2f ms", one > 0 ? 1000 / one : -1.0);
    rows[1].cells[column] = each;
    if (!cgi) {
      int next = 0;
      rows[2].cells[column] = cell(concurrentRate(
          sizes.requests, checkInClients,
          [&](ZVclient& c, int i) { return checkIn(c, 1 + i % checkInClients, i); },
          [&](ZVclient& c) { return signOn(c) && checkIn(c, 1 + next++, -1); }));
    }
    server.stop();
    return true;
  }

  // Check-ins of a small document on a site of `documents` documents, and of
  // a larger one, through FastCGI.
  bool measureSite(int documents, Row& small, Row* large) {
    ZvsiteServer server;
    if (!server.start() || !populate(server.siteDir(), documents)) return false;
    TempDir work("zvbench");
    std::string local = work.file("page.txt");
    ZVselectClient client;
    client.setTransferPause(0);
    if (!signedOn(client, server, work)) return false;
    std::string target = "/folder" + std::to_string((documents - 1) / 100) + "/page0.txt";
    std::string column = std::to_string(documents) + " documents";
    small.cells[column] = cell(rate(sizes.siteChanges, [&](int i) {
      std::ofstream(local, std::ios::binary | std::ios::trunc) << content(smallDocument, i + 1);
      return client.put(target.c_str(), local.c_str(), "bench") == 0;
    }));
    if (large != nullptr) {
      large->cells[column] = cell(rate(sizes.largeChanges, [&](int i) {
        std::ofstream(local, std::ios::binary | std::ios::trunc)
            << content(sizes.largeDocument, i + 1);
        return client.put("/large.txt", local.c_str(), "bench") == 0;
      }));
    }
    return true;
  }

 private:
  static ZvsiteServer::Options scripts(bool cgi) {
    ZvsiteServer::Options options;
    options.cgi = cgi;
    return options;
  }
  // False, with the server's log, when zvsite serve did not start.
  static bool started(ZvsiteServer& server) {
    if (server.start()) return true;
    fprintf(stderr, "zvbench_server: zvsite serve did not start\n%s", server.log().c_str());
    return false;
  }
  // Signs `c` on to the site of `server` with `work` as its local folder.
  static bool signedOn(ZVclient& c, ZvsiteServer& server, const TempDir& work) {
    return c.init("bench", server.host().c_str(), "/", "bench", work.path().c_str(), nullptr,
                  nullptr) == 0;
  }

  Sizes sizes;
};

void printTable(const std::vector<Row>& rows, const std::vector<std::string>& columns) {
  printf("| workload |");
  for (const std::string& column : columns) printf(" %s |", column.c_str());
  printf("\n|---|");
  for (size_t i = 0; i < columns.size(); ++i) printf("---|");
  printf("\n");
  for (const Row& row : rows) {
    printf("| %s |", row.name.c_str());
    for (const std::string& column : columns) {
      auto found = row.cells.find(column);
      printf(" %s |", found != row.cells.end() ? found->second.c_str() : "-");
    }
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  bool checkInsOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--checkins") == 0) {
      checkInsOnly = true;
    } else if (strcmp(argv[i], "--smoke") == 0) {
      sizes.requests = 20;
      sizes.siteChanges = 5;
      sizes.largeChanges = 2;
      sizes.bigSite = 300;
    } else {
      fprintf(stderr, "usage: zvbench_server [--smoke] [--checkins]\n");
      return 2;
    }
  }
  if (checkInsOnly) {
    sizes.requests = std::min(sizes.requests, checkInRequests);
    std::string size = std::to_string(checkInDocument / 1000) + " KB";
    std::vector<Row> rows = {
        {"put of " + size + ", one client", {}},
        {"time of one such put", {}},
        {"put of " + size + ", " + std::to_string(checkInClients) + " clients at once", {}}};
    Bench bench(sizes);
    if (!bench.measureCheckIns(false, rows) || !bench.measureCheckIns(true, rows)) {
      fprintf(stderr, "zvbench_server: a check-in failed\n");
      return 1;
    }
    printTable(rows, {"FastCGI", "CGI"});
    return 0;
  }
  std::string count = std::to_string(sizes.requests);
  std::vector<Row> scripts = {
      {count + " getver, one client", {}},
      {count + " put, one client", {}},
      {"the last " + std::to_string(sizes.requests / 10) + " of those puts", {}},
      {count + " getver, " + std::to_string(sizes.clients) + " clients at once", {}},
  };
  Bench bench(sizes);
  if (!bench.measureScripts(false, scripts) || !bench.measureScripts(true, scripts)) {
    fprintf(stderr, "zvbench_server: a request failed\n");
    return 1;
  }
  printTable(scripts, {"CGI", "FastCGI", "static file"});

  char largeName[64];
  snprintf(largeName, sizeof largeName, "put of a %zu KiB document (FastCGI)",
           sizes.largeDocument >> 10);
  std::vector<Row> site = {{"put of a 1 KiB document (FastCGI)", {}}, {largeName, {}}};
  std::string small = std::to_string(10) + " documents";
  std::string big = std::to_string(sizes.bigSite) + " documents";
  if (!bench.measureSite(10, site[0], &site[1]) ||
      !bench.measureSite(sizes.bigSite, site[0], &site[1])) {
    fprintf(stderr, "zvbench_server: a check-in failed\n");
    return 1;
  }
  printf("\n");
  printTable(site, {small, big});
  return 0;
}

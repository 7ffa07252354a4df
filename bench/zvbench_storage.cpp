// What a site's history costs on disk per version: N check-ins of a
// one-line edit to one document (a 5 KB page, a 1 MB document), through the
// server's own path (SiteCommands put). It prints the size of history.git
// (allocated blocks, as du counts them) per version in three states: every
// version loose (packing after writes turned off), after `zvsite maintain`
// (Site::maintain: one pack with deltas), and as the default packing after
// writes leaves it; how long maintain took, and zvsite check over the whole
// history and over the one check-in after it.
//
//   zvbench_storage [--versions N] [--kb K]   N check-ins of each (default
//                                    300); only a K KB document with --kb
//   zvbench_storage --smoke          a few, to see it works
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/commands/SiteCommands.h"
#include "server/commands/WireRequest.h"
#include "server/store/Site.h"
#include "tests/support/TempDir.h"

namespace {

constexpr long defaultVersions = 300;
constexpr long smokeVersions = 10;
constexpr size_t pageBytes = 5 * 1024;
constexpr size_t documentBytes = 1024 * 1024;
constexpr unsigned long long blockBytes = 512;

// The bytes a folder takes on disk (st_blocks, as du counts them).
unsigned long long diskBytes(const std::string& dir) {
  namespace fs = std::filesystem;
  unsigned long long total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(dir, error), end; !error && entry != end;
       entry.increment(error)) {
    struct stat status;
    if (lstat(entry->path().c_str(), &status) == 0) total += status.st_blocks * blockBytes;
  }
  return total;
}

// A document of about `bytes` in lines of words drawn from a vocabulary of
// made-up words, so that zlib shrinks it about as much as prose (to about a
// third); line 7 says which version it is, so each version differs from the
// one before in one line.
std::string document(size_t bytes, long edit) {
  constexpr unsigned vocabulary = 1000;
  constexpr unsigned wordsPerLine = 12;
  unsigned long long seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  auto word = [](unsigned n) {
    std::string text;
    unsigned long long mix = n * 2654435761ULL + 97;
    for (unsigned length = 3 + n % 7; length > 0; --length, mix /= 23)
      text += "etaoinshrdlucmfw"[mix % 16];
    return text;
  };
  std::string text;
  for (long line = 0; text.size() < bytes; ++line) {
    if (line == 7) {
      text += "<p>edit " + std::to_string(edit) + " of this document</p>\n";
      continue;
    }
    text += "<p>";
    for (unsigned i = 0; i < wordsPerLine; ++i) text += word(next() % vocabulary) + " ";
    text += "</p>\n";
  }
  return text;
}

struct Sizes {
  double loose = 0;
  double maintained = 0;
  double automatic = 0;
  double maintainSeconds = 0;
  // zvsite check over the whole history, and after one more check-in.
  double fullCheckSeconds = 0;
  double newCheckSeconds = 0;
};

double secondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

bool timedCheck(Site& site, bool full, double& seconds, std::string& why) {
  std::vector<std::string> found, remaining;
  size_t replayed = 0;
  auto begin = std::chrono::steady_clock::now();
  if (!site.check(false, full, replayed, found, remaining, why)) return false;
  seconds = secondsSince(begin);
  if (!found.empty()) why = "check: " + found.front();
  return found.empty();
}

bool checkIns(Site& site, size_t bytes, long first, long versions, std::string& why) {
  RequestContext context;
  context.now = 1800000000 + first;
  for (long edit = first; edit < first + versions; ++edit) {
    std::string body = "cmd=put&usr=u1&url=/doc.html&content=" + document(bytes, edit) +
                       std::string(1, '\0') + "\r\n";
    WireRequest request;
    request.parse(body.data(), body.size());
    ++context.now;
    std::string reply = SiteCommands(site, context).run(request).body;
    if (reply.compare(0, 2, "1.") != 0) {
      why = "check-in " + std::to_string(edit) + ": " + reply;
      return false;
    }
  }
  return true;
}

bool measure(size_t bytes, long versions, Sizes& sizes, std::string& why) {
  for (bool automatic : {false, true}) {
    TempDir dir{"zvbench-storage"};
    std::string root = dir.file("site"), history = root + "/.zv/history.git";
    Site site;
    if (!Site::create(root, "storage", "zvsite", why) || !site.open(root, why)) return false;
    if (!automatic) site.setAutoPack(0);
    unsigned long long start = diskBytes(history);
    if (!checkIns(site, bytes, 1, versions, why)) return false;
    auto perVersion = [&] {
      return (static_cast<double>(diskBytes(history)) - static_cast<double>(start)) / versions;
    };
    if (automatic) {
      sizes.automatic = perVersion();
      continue;
    }
    sizes.loose = perVersion();
    Site::MaintainReport report;
    auto begin = std::chrono::steady_clock::now();
    if (!site.maintain(report, why)) return false;
    sizes.maintainSeconds = secondsSince(begin);
    sizes.maintained = perVersion();
    if (!timedCheck(site, true, sizes.fullCheckSeconds, why) ||
        !checkIns(site, bytes, versions + 1, 1, why) ||
        !timedCheck(site, false, sizes.newCheckSeconds, why))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long versions = defaultVersions;
  std::vector<size_t> sizes = {pageBytes, documentBytes};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      versions = smokeVersions;
    } else if (std::strcmp(argv[i], "--versions") == 0 && i + 1 < argc) {
      versions = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--kb") == 0 && i + 1 < argc) {
      sizes = {static_cast<size_t>(std::atol(argv[++i])) * 1024};
    } else {
      std::fprintf(stderr, "usage: zvbench_storage [--versions N] [--kb K] [--smoke]\n");
      return 2;
    }
  }
  if (versions < 1) versions = 1;
  std::printf("bytes of history.git per version, %ld one-line edits\n", versions);
  std::printf(
      "document\tloose\tmaintain\tpacked after writes\tmaintain s\tcheck --full s\t"
      "check after a check-in s\n");
  for (size_t bytes : sizes) {
    Sizes perVersion;
    std::string why;
    if (!measure(bytes, versions, perVersion, why)) {
      std::fprintf(stderr, "zvbench_storage: %s\n", why.c_str());
      return 1;
    }
    std::printf("%zu KB\t%.0f\t%.0f\t%.0f\t%.2f\t%.3f\t%.3f\n", bytes / 1024, perVersion.loose,
                perVersion.maintained, perVersion.automatic, perVersion.maintainSeconds,
                perVersion.fullCheckSeconds, perVersion.newCheckSeconds);
    std::fflush(stdout);
  }
  return 0;
}

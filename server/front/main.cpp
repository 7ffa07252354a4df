// zvsite: the site server's two scripts (zelvion.cgi, zvdbf.cgi) and its admin
// tool in one program. The name it is started by, or being started by a web
// server (CGI environment, or a FastCGI socket on descriptor 0), picks the role.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/admin/AdminTool.h"
#include "server/front/ScriptFronts.h"
#include "server/store/Site.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes start the history's packing in the background with this program,
// read now: an upgrade may replace the file while a worker runs.
void packInBackground() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  Site::setBackgroundMaintainer(std::string(path, static_cast<size_t>(length)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "zvsite";
  bool script = endsWith(program, ".cgi") ||
                (argc == 1 && (getenv("GATEWAY_INTERFACE") != nullptr || startedAsFastCgi()));
  if (!script) {
    return runAdminTool(argc, argv, [&](const std::string& path, std::string& why) {
      signal(SIGPIPE, SIG_IGN);
      packInBackground();
      return runFastCgiOn(program, path, why);
    });
  }
  // A client that goes away must not kill the process mid-write.
  signal(SIGPIPE, SIG_IGN);
  packInBackground();
  return startedAsFastCgi() ? runFastCgi(program) : runCgi(program);
}

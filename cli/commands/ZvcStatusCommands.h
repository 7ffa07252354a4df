// What the work directory holds against what zvc wrote and what the site
// has: `status`.
#ifndef ZV_CLI_COMMANDS_ZVCSTATUSCOMMANDS_H
#define ZV_CLI_COMMANDS_ZVCSTATUSCOMMANDS_H

#include <string>
#include <vector>

namespace CLI {
class App;
}
class ZvcSession;

struct ZvcStatusArgs {
  std::vector<std::string> documents;  // "" for every document zvc checked out here
  bool remote = false;                 // -u: ask the site for its head version too
  bool porcelain = false;
};
void statusOptions(CLI::App& sub, ZvcStatusArgs& args);
std::string statusProblem(const ZvcStatusArgs& args);
void runStatus(ZvcSession& session, const ZvcStatusArgs& args);

#endif

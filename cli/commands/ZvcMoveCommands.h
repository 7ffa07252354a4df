// Changes to where documents are: `rm`, and `mv`, `cp`, `rename` from a
// document to a new path.
#ifndef ZV_CLI_COMMANDS_ZVCMOVECOMMANDS_H
#define ZV_CLI_COMMANDS_ZVCMOVECOMMANDS_H

#include <string>
#include <vector>

namespace CLI {
class App;
}
class ZvcSession;

struct ZvcRmArgs {
  std::vector<std::string> documents;
  bool all = false;
};
void rmOptions(CLI::App& sub, ZvcRmArgs& args);
std::string rmProblem(const ZvcRmArgs& args);
void runRm(ZvcSession& session, const ZvcRmArgs& args);

// What `mv`, `cp` and `rename` take.
struct ZvcMoveArgs {
  std::string document;
  std::string newName;
};
void moveOptions(CLI::App& sub, ZvcMoveArgs& args);
std::string moveProblem(const ZvcMoveArgs& args);
void runMv(ZvcSession& session, const ZvcMoveArgs& args);
void runCp(ZvcSession& session, const ZvcMoveArgs& args);
void runRename(ZvcSession& session, const ZvcMoveArgs& args);

#endif

// Locks: `lock`, `unlock`, `breaklock`, each on several documents, going on
// past a failure.
#ifndef ZV_CLI_COMMANDS_ZVCLOCKCOMMANDS_H
#define ZV_CLI_COMMANDS_ZVCLOCKCOMMANDS_H

#include <string>
#include <vector>

namespace CLI {
class App;
}
class ZvcSession;

struct ZvcLockArgs {
  std::vector<std::string> documents;
  bool steal = false;
};
void lockOptions(CLI::App& sub, ZvcLockArgs& args);
std::string lockProblem(const ZvcLockArgs& args);
void runLock(ZvcSession& session, const ZvcLockArgs& args);

// What `unlock` and `breaklock` take.
struct ZvcUnlockArgs {
  std::vector<std::string> documents;
};
void unlockOptions(CLI::App& sub, ZvcUnlockArgs& args);
void breaklockOptions(CLI::App& sub, ZvcUnlockArgs& args);
std::string unlockProblem(const ZvcUnlockArgs& args);
void runUnlock(ZvcSession& session, const ZvcUnlockArgs& args);
void runBreaklock(ZvcSession& session, const ZvcUnlockArgs& args);

#endif

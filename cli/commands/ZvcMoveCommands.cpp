#include "cli/commands/ZvcMoveCommands.h"

#include "cli/ZvcSession.h"
#include "cli/commands/ZvcOptions.h"

namespace {

// The library's mv() moves with mode 0 and copies with mode 1.
enum MoveMode { moveDocument = 0, copyDocument = 1 };

// Runs one of the moves and notes it: "<done> FROM to TO".
void move(ZvcSession& session, const ZvcMoveArgs& args, const char* verb, const char* done,
          const std::function<int(const char* from, const char* to)>& op) {
  const std::string& from = args.document;
  const std::string& to = args.newName;
  std::string what = std::string("cannot ") + verb + " " + from + " to " + to;
  if (session.perform(what, from, [&] { return op(from.c_str(), to.c_str()); }))
    session.note(std::string(done) + " " + from + " to " + to);
}

}  // namespace

void rmOptions(CLI::App& sub, ZvcRmArgs& args) {
  addDocuments(sub, args.documents, "Documents to remove");
  sub.add_flag("--all", args.all, "Remove the dependents no other document uses too");
}

std::string rmProblem(const ZvcRmArgs& args) { return emptyNameProblem(args.documents); }

void runRm(ZvcSession& session, const ZvcRmArgs& args) {
  for (const std::string& document : args.documents) {
    if (session.stopped()) return;
    if (session.perform("cannot remove " + document, document, [&] {
          return session.client().remove(document.c_str(), args.all ? 1 : 0);
        }))
      session.note("removed " + document);
  }
}

void moveOptions(CLI::App& sub, ZvcMoveArgs& args) {
  addDocument(sub, args.document, "Document");
  positional(sub.add_option("NEWDOC", args.newName, "Its new path"))->required();
}

std::string moveProblem(const ZvcMoveArgs& args) { return emptyNameProblem(args.document); }

void runMv(ZvcSession& session, const ZvcMoveArgs& args) {
  move(session, args, "move", "moved", [&](const char* from, const char* to) {
    return session.client().mv(from, to, moveDocument);
  });
}

void runCp(ZvcSession& session, const ZvcMoveArgs& args) {
  move(session, args, "copy", "copied", [&](const char* from, const char* to) {
    return session.client().mv(from, to, copyDocument);
  });
}

void runRename(ZvcSession& session, const ZvcMoveArgs& args) {
  move(session, args, "rename", "renamed",
       [&](const char* from, const char* to) { return session.client().rename(from, to); });
}

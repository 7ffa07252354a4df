#include "cli/commands/ZvcQueryCommands.h"

#include <limits>

#include "cli/ZvcPaths.h"
#include "cli/ZvcSession.h"
#include "cli/commands/ZvcOptions.h"
#include "cli/commands/ZvcTransferCommands.h"

namespace {

// Runs one question and prints its answer; `document` labels the progress.
void ask(ZvcSession& session, const std::string& what, const std::string& document,
         const std::function<int()>& op) {
  if (session.perform(what, document.empty() ? "reply" : document, op)) session.printReply();
}

// The state's flags travel as the library's short.
CLI::Validator shortRange() {
  return wholeNumber(std::numeric_limits<short>::min(), std::numeric_limits<short>::max());
}

}  // namespace

void validateOptions(CLI::App& sub, ZvcValidateArgs& args) {
  addDocument(sub, args.document, "Document");
  sub.add_option("--kind", args.kind,
                 "Kind of validation, passed to the server (zvsite: 1 HTML, 2 links, 3 both; "
                 "default 1)")
      ->type_name("KIND")
      ->check(anyInt());
  sub.add_option("--file", args.file, "Validate this local file instead of the site's copy")
      ->type_name("FILE");
}

std::string validateProblem(const ZvcValidateArgs& args) { return emptyNameProblem(args.document); }

void runValidate(ZvcSession& session, const ZvcValidateArgs& args) {
  const std::string& document = args.document;
  std::string what = "cannot validate " + document;
  std::string file;
  if (!args.file.empty()) {
    file = absolutePath(args.file, session.context().cwd);
    std::string problem = uploadProblem(file);
    if (!problem.empty()) return session.failed(what, problem);
  }
  if (session.perform(what, document, [&] {
        return session.client().validate(document.c_str(), orNull(file), args.kind);
      }))
    session.printReply();
}

void treeOptions(CLI::App& sub, ZvcTreeArgs& args) {
  positional(sub.add_option("PATH", args.path, "Folder or document (default: the whole site)"));
}

void htreeOptions(CLI::App& sub, ZvcTreeArgs& args) {
  positional(sub.add_option("PATH", args.path, "Document to start from (default: the home pages)"));
}

std::string treeProblem(const ZvcTreeArgs& args) {
  return args.path ? emptyNameProblem(*args.path) : "";
}

void runTree(ZvcSession& session, const ZvcTreeArgs& args) {
  std::string path = args.path.value_or("");
  ask(session, "cannot read the site tree", path,
      [&] { return session.client().getTreeData(orNull(path)); });
}

void runHtree(ZvcSession& session, const ZvcTreeArgs& args) {
  std::string path = args.path.value_or("");
  ask(session, "cannot read the hyperlink tree", path,
      [&] { return session.client().getHyperTreeData(orNull(path)); });
}

void logOptions(CLI::App& sub, ZvcLogArgs& args) { addDocument(sub, args.document, "Document"); }

std::string logProblem(const ZvcLogArgs& args) { return emptyNameProblem(args.document); }

void runLog(ZvcSession& session, const ZvcLogArgs& args) {
  ask(session, "cannot read the log of " + args.document, args.document,
      [&] { return session.client().getLogData(args.document.c_str()); });
}

void diffOptions(CLI::App& sub, ZvcDiffArgs& args) {
  addDocument(sub, args.document, "Document");
  positional(sub.add_option("VERSION", args.version, "Version to compare with, e.g. 1.1"))
      ->required();
}

std::string diffProblem(const ZvcDiffArgs& args) {
  if (args.version.empty()) return "VERSION is empty";
  return emptyNameProblem(args.document);
}

void runDiff(ZvcSession& session, const ZvcDiffArgs& args) {
  std::string url = args.document + "," + args.version;
  ask(session, "cannot compare " + args.document + " with version " + args.version, args.document,
      [&] { return session.client().getDiffData(url.c_str()); });
}

void metaOptions(CLI::App& sub, ZvcMetaArgs& args) {
  addDocument(sub, args.document, "Document");
  positional(sub.add_option("FIELD", args.field, "Field number, e.g. 310 for the dependents"))
      ->required()
      ->check(anyInt());
}

std::string metaProblem(const ZvcMetaArgs& args) { return emptyNameProblem(args.document); }

void runMeta(ZvcSession& session, const ZvcMetaArgs& args) {
  ask(session, "cannot read field " + std::to_string(args.field) + " of " + args.document,
      args.document,
      [&] { return session.client().getMetaData(args.document.c_str(), args.field); });
}

void stateOptions(CLI::App& sub, ZvcStateArgs&) { sub.require_subcommand(0, 1); }

void stateGetOptions(CLI::App& sub, ZvcStateArgs& args) {
  positional(sub.add_option("FLAG", args.flag,
                            "Sent as bupdatestate (default 0; zvsite: 1 brings the state up to "
                            "date first)"))
      ->check(shortRange());
}

void stateSetOptions(CLI::App& sub, ZvcStateArgs& args) {
  sub.alias("update");
  positional(sub.add_option("FLAG", args.flag,
                            "Sent as bgettree (default 0; zvsite: 1 adds the site tree)"))
      ->check(shortRange());
}

void runStateGet(ZvcSession& session, const ZvcStateArgs& args) {
  ask(session, "cannot read the site's state", "",
      [&] { return session.client().getState(static_cast<short>(args.flag)); });
}

void runStateSet(ZvcSession& session, const ZvcStateArgs& args) {
  ask(session, "cannot update the site's state", "",
      [&] { return session.client().updateState(static_cast<short>(args.flag)); });
}

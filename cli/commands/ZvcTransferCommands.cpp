#include "cli/commands/ZvcTransferCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/ZvcFiles.h"
#include "cli/ZvcMessages.h"
#include "cli/ZvcPaths.h"
#include "cli/ZvcSession.h"
#include "cli/commands/ZvcOptions.h"

namespace {

// More than a page plausibly uses; a list beyond it is a server's doing.
constexpr size_t mostDependents = 1000;

// Checks `document` out as `url` into the local file `target`.
bool checkOut(ZvcSession& session, const std::string& document, const std::string& url,
              const std::string& target, bool lock, const std::string& message) {
  const ZvcContext& context = session.context();
  // A dependent's name is the server's: shown only in a form that cannot
  // drive the terminal.
  std::string shown = printable(document);
  std::string what = "cannot check out " + shown;
  std::string error;
  std::string reserved = absolutePath(target, "/");
  if (reserved == context.workDir + "/" + zvcSettingsName || reserved == context.credentials) {
    bool credentials = reserved == context.credentials;
    session.failed(what, std::string("it would replace ") +
                             (credentials ? "the credentials file " : "zvc's settings file ") +
                             printable(target));
    return false;
  }
  if (!makeDirectories(directoryOf(target), error)) {
    session.failed(what, printable(error));
    return false;
  }
  ZvcTempFile temporary(target);
  if (!temporary.made()) {
    session.failed(what, printable(temporary.error()));
    return false;
  }
  bool done = session.perform(what, shown, [&] {
    return session.client().get(url.c_str(), temporary.path().c_str(), context.workDir.c_str(),
                                orNull(message), lock ? 1 : 0, 0);
  });
  if (!done) return false;
  if (!temporary.commit()) {
    session.failed(what, printable(temporary.error()));
    return false;
  }
  session.note("checked out " + shown + " to " + printable(target) + (lock ? ", locked" : ""));
  return true;
}

void checkOutDependents(ZvcSession& session, const std::string& sitePath) {
  ZVclient& client = session.client();
  std::string what = "cannot list the dependents of " + sitePath;
  if (!session.perform(what, sitePath, [&] {
        return client.getMetaData(sitePath.c_str(), ZVwire::fieldDependents);
      }))
    return;
  const OkStr& reply = client.replyBody();
  size_t more = 0;
  std::vector<std::string> names =
      dependentNames(std::string(reply, reply.length()), sitePath, mostDependents, more);
  for (const std::string& name : names) {
    if (session.stopped()) return;
    std::string ignored;
    std::string path = withoutVersion(sitePathOf(name, ""), ignored);
    // The list comes from the server: a name may not place a file outside the
    // work directory.
    if (leavesDirectory(path)) {
      session.failed("cannot check out " + printable(name), "the path leaves the work directory");
      continue;
    }
    // The name goes to the library as the server wrote it: a trailing comma
    // there marks a name that holds a comma itself, not a version.
    checkOut(session, path, name, localCopyOf(session.context().workDir, path), false, "");
  }
  if (more > 0) {
    session.failed("cannot check out " + std::to_string(more) + " more dependents of " + sitePath,
                   "the server listed " + std::to_string(names.size() + more) +
                       "; zvc takes at most " + std::to_string(mostDependents));
  }
}

}  // namespace

void getOptions(CLI::App& sub, ZvcGetArgs& args) {
  addDocuments(sub, args.documents, "Documents, e.g. /docs/index.html");
  sub.add_flag("--lock", args.lock, "Lock the documents for the user");
  sub.add_option("--version", args.version, "Version to check out, e.g. 1.2 (default: the newest)")
      ->type_name("VERSION");
  addMessage(sub, args.message);
  sub.add_flag("--deps", args.deps,
               "Also check out the files the documents depend on (images, style sheets)");
  sub.add_option("-o,--output", args.output,
                 "Store the document in FILE instead of the work directory (one document only)")
      ->type_name("FILE");
}

std::string getProblem(const ZvcGetArgs& args) {
  if (!args.output.empty() && args.documents.size() > 1)
    return "-o names one local file, but " + std::to_string(args.documents.size()) +
           " documents were given";
  return emptyNameProblem(args.documents);
}

void runGet(ZvcSession& session, const ZvcGetArgs& args) {
  const ZvcContext& context = session.context();
  for (const std::string& document : args.documents) {
    if (session.stopped()) return;
    std::string url = document;
    if (!args.version.empty()) url += "," + args.version;
    // As the library does for a check-out, a leading server host stays part
    // of the site path.
    std::string version;
    std::string path = withoutVersion(sitePathOf(url, ""), version);
    if (leavesDirectory(path) && args.output.empty()) {
      session.failed("cannot check out " + document, "the path leaves the work directory (\"..\")");
      continue;
    }
    std::string target = args.output.empty() ? localCopyOf(context.workDir, path)
                                             : absolutePath(args.output, context.cwd);
    if (!checkOut(session, document, url, target, args.lock, args.message)) continue;
    if (args.deps) checkOutDependents(session, path);
  }
}

void putOptions(CLI::App& sub, ZvcPutArgs& args) {
  addDocument(sub, args.document, "Document on the site");
  positional(sub.add_option("FILE", args.file,
                            "Local file (default: the checked-out copy under the work directory)"));
  addMessage(sub, args.message);
}

std::string putProblem(const ZvcPutArgs& args) { return emptyNameProblem(args.document); }

void runPut(ZvcSession& session, const ZvcPutArgs& args) {
  const ZvcContext& context = session.context();
  const std::string& document = args.document;
  std::string what = "cannot check in " + document;
  std::string file = args.file.empty() ? localCopyOf(context.workDir,
                                                     sitePathOf(document, context.settings.server))
                                       : absolutePath(args.file, context.cwd);
  std::string problem = uploadProblem(file);
  if (!problem.empty()) return session.failed(what, problem);
  if (session.perform(what, document, [&] {
        return session.client().put(document.c_str(), file.c_str(), orNull(args.message));
      }))
    session.note("checked in " + document);
}

std::string uploadProblem(const std::string& file) {
  struct stat info;
  if (stat(file.c_str(), &info) != 0) return "cannot read " + file + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return file + " is not a regular file";
  if (access(file.c_str(), R_OK) != 0) return "cannot read " + file + ": " + std::strerror(errno);
  if (info.st_size == 0) return file + " is empty, and the site takes no empty documents";
  if (info.st_size > static_cast<off_t>(ZVclient::maxDocumentBytes)) {
    return file + " has " + std::to_string(info.st_size) + " bytes; the largest document the " +
           "site takes has " + std::to_string(ZVclient::maxDocumentBytes) + " bytes";
  }
  return "";
}

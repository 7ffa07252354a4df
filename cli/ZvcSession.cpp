#include "cli/ZvcSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/ZvcCredentials.h"
#include "cli/ZvcFiles.h"
#include "cli/ZvcMessages.h"
#include "cli/ZvcPaths.h"

namespace {

// More than a page plausibly uses; a list beyond it is a server's doing.
constexpr size_t mostDependents = 1000;
// The web server's answer when it wants a user name and password.
constexpr int httpUnauthorized = 401;

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

ZvcConsole::ZvcConsole(int outFd, int errFd, int inFd, bool quiet)
    : outFd(outFd),
      errFd(errFd),
      inFd(inFd),
      quiet(quiet),
      errTerminal(isatty(errFd) == 1),
      inTerminal(isatty(inFd) == 1) {}

bool ZvcConsole::data(const char* bytes, size_t size) { return writeAll(outFd, bytes, size); }

void ZvcConsole::error(const std::string& text) {
  std::string line = "zvc: " + text + "\n";
  writeAll(errFd, line.data(), line.size());
}

void ZvcConsole::note(const std::string& text) {
  if (talkative()) error(text);
}

ZvcSession::ZvcSession(const ZvcInvocation& invocation, const ZvcContext& context,
                       ZvcConsole& console, ZvcInterrupt& interrupt)
    : invocation(invocation),
      context(context),
      console(console),
      interrupt(interrupt),
      progress(console.err(), console.talkative()) {}

int ZvcSession::run() {
  if (configure()) {
    switch (invocation.command) {
      case ZvcCommand::init:
        runInit();
        break;
      case ZvcCommand::get:
        runGet();
        break;
      case ZvcCommand::put:
        runPut();
        break;
      case ZvcCommand::lock:
      case ZvcCommand::unlock:
      case ZvcCommand::breaklock:
      case ZvcCommand::rm:
        runLocks();
        break;
      case ZvcCommand::mv:
      case ZvcCommand::cp:
      case ZvcCommand::rename:
        runMoves();
        break;
      case ZvcCommand::validate:
        runValidate();
        break;
      case ZvcCommand::initdb:
        runInitdb();
        break;
      default:
        runQuery();
        break;
    }
  }
  if (stopped()) return interrupt.exitCode();
  if (usageFailed) return zvcExitUsage;
  return anyFailed ? zvcExitFailed : zvcExitDone;
}

bool ZvcSession::configure() {
  const ZvcSettings& s = context.settings;
  server = invocation.command == ZvcCommand::init ? serverAddress(invocation.server) : s.server;
  if (server.empty()) {
    console.error(
        "no site server is set: run `zvc init SITE SERVER` in the work directory, or give "
        "--server or ZV_SERVER");
    usageFailed = true;
    return false;
  }
  if (!loadPassword()) return false;
  client.set(server.c_str(), s.suffix.c_str(), orNull(s.user), context.workDir.c_str(),
             orNull(s.user), password ? password->c_str() : nullptr);
  client.setSiteBaseUrl(s.baseUrl.c_str());
  client.setTransferPause(invocation.flags.pace ? ZVclient::defaultPause : 0);
  client.setInactivityTimeout(context.timeout);
  unsigned long long maxSize = invocation.flags.maxSize.value_or(zvcDefaultMaxSize);
  client.setReplyLimit(maxSize == 0 ? ZVclient::maxReplyLimit : maxSize);
  client.setFileReplyLimit(maxSize);
  client.setProgressCallback(&ZvcProgress::report, &progress);
  progress.setOnReport([this](unsigned long long moved) {
    interrupt.moved(moved);
    // A Ctrl-C seen on the request's own thread stops the exchange at once.
    if (stopped()) client.abort();
  });
  return true;
}

bool ZvcSession::loadPassword() {
  if (!context.credentials.empty()) {
    std::string secret, error;
    if (!readCredentialsFile(context.credentials, secret, error)) {
      console.error(error);
      anyFailed = true;
      return false;
    }
    password = secret;
  } else if (context.password) {
    password = context.password;
  }
  if (password && context.settings.user.empty()) {
    console.error("a password was given but no user name: give --user or ZV_USER");
    usageFailed = true;
    return false;
  }
  return true;
}

bool ZvcSession::perform(const std::string& what, const std::string& label,
                         const std::function<int()>& op) {
  for (;;) {
    if (!interrupt.track(&client, context.timeout)) {
      failed(what, "interrupted");
      return false;
    }
    progress.begin(label);
    int result = op();
    progress.finish();
    interrupt.untrack();
    if (result == 0) return true;
    if (stopped()) {
      failed(what, "interrupted");
      return false;
    }
    ZvcFailure failure = takeFailure(client);
    if (failure.number == ZVerrCancelled && interrupt.stalled()) {
      failed(what, stallFailure(context.timeout));
      return false;
    }
    bool needsPassword =
        failure.number == ZVerrHttpStatus && failure.httpStatus == httpUnauthorized && !password;
    if (needsPassword && console.canPrompt() && !context.settings.user.empty()) {
      if (!promptAndRetry(what)) return false;
      continue;
    }
    std::string why = describeFailure(failure);
    if (needsPassword && context.settings.user.empty()) {
      why +=
          "; the server wants a user name and a password: give --user (or ZV_USER), and "
          "--credentials FILE or ZV_PASSWORD";
    } else if (needsPassword) {
      why += "; the server wants a password: use --credentials FILE or ZV_PASSWORD";
    }
    failed(what, why);
    return false;
  }
}

bool ZvcSession::promptAndRetry(const std::string& what) {
  const ZvcSettings& s = context.settings;
  // The prompt goes where the user looks: to the terminal, also when stderr
  // was sent to a file, where it would leave zvc waiting unseen.
  int promptFd = console.err();
  int terminal = -1;
  if (isatty(promptFd) != 1) {
    terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) promptFd = terminal;
  }
  std::string secret, error;
  bool typed =
      promptPassword(console.in(), promptFd, "Password for " + s.user + " on " + server + ": ",
                     interrupt.wakeFd(), secret, error);
  if (terminal >= 0) close(terminal);
  if (!typed) {
    failed(what, error);
    return false;
  }
  password = secret;
  client.setAuth(s.user.c_str(), password->c_str());
  return true;
}

std::string ZvcSession::stallFailure(unsigned timeoutSeconds) const {
  // Reported as the library reports its own inactivity timeout, with its number.
  ZvcFailure failure;
  failure.number = ZVerrTransport;
  failure.message = "less than " + std::to_string(zvcStallBytes) + " bytes moved in " +
                    std::to_string(ZvcInterrupt::stallWindow(timeoutSeconds)) + " s while " +
                    progress.step();
  return describeFailure(failure);
}

void ZvcSession::failed(const std::string& what, const std::string& why) {
  console.error(what + ": " + why);
  anyFailed = true;
}

void ZvcSession::printReply() {
  const OkStr& reply = client.replyBody();
  // Data that never reached its file is a failure, however well the request went.
  if (!console.data(reply, reply.length())) {
    console.error(std::string("cannot write to standard output: ") + std::strerror(errno));
    anyFailed = true;
  }
}

void ZvcSession::runInit() {
  ZvcSettings settings = context.settings;
  settings.site = invocation.site;
  settings.server = server;
  std::string what = "cannot start work with site " + settings.site + " on " + server;
  // Nothing is made, not even the work directory, before the server has
  // answered as a site server: a mistyped address leaves no trace.
  bool done = perform(what, "init", [&] {
    return client.init(settings.site.c_str(), settings.server.c_str(), settings.suffix.c_str(),
                       orNull(settings.user), context.workDir.c_str(), nullptr, nullptr);
  });
  if (!done) return;
  // A server that ends its lines with CR LF leaves the CR on the value.
  settings.baseUrl = trimmed(client.siteBaseUrl());
  // Any web server answers a POST somehow; only a site server's answer
  // begins with the site's address, which check-outs put in their marker.
  if (!isWebAddress(settings.baseUrl)) {
    const OkStr& reply = client.replyBody();
    std::string answer(reply, reply.length());
    return failed(what,
                  "the answer is not a site server's: it should begin with the site's "
                  "base URL (http://...), but begins with \"" +
                      printableExcerpt(answer.substr(0, answer.find('\n'))) + "\"");
  }
  std::string error;
  if (!writeSettingsFile(context.workDir, settings, error)) return failed(what, error);
  console.note("work directory " + context.workDir + " is set up for site " + settings.site +
               " on " + settings.server + " (base URL " + printable(settings.baseUrl) + ")");
}

bool ZvcSession::checkOut(const std::string& document, const std::string& url,
                          const std::string& target, bool lock, const std::string& message) {
  // A dependent's name is the server's: shown only in a form that cannot
  // drive the terminal.
  std::string shown = printable(document);
  std::string what = "cannot check out " + shown;
  std::string error;
  std::string reserved = absolutePath(target, "/");
  if (reserved == context.workDir + "/" + zvcSettingsName || reserved == context.credentials) {
    bool credentials = reserved == context.credentials;
    failed(what, std::string("it would replace ") +
                     (credentials ? "the credentials file " : "zvc's settings file ") +
                     printable(target));
    return false;
  }
  if (!makeDirectories(directoryOf(target), error)) {
    failed(what, printable(error));
    return false;
  }
  ZvcTempFile temporary(target);
  if (!temporary.made()) {
    failed(what, printable(temporary.error()));
    return false;
  }
  bool done = perform(what, shown, [&] {
    return client.get(url.c_str(), temporary.path().c_str(), context.workDir.c_str(),
                      orNull(message), lock ? 1 : 0, 0);
  });
  if (!done) return false;
  if (!temporary.commit()) {
    failed(what, printable(temporary.error()));
    return false;
  }
  console.note("checked out " + shown + " to " + printable(target) + (lock ? ", locked" : ""));
  return true;
}

void ZvcSession::checkOutDependents(const std::string& sitePath) {
  std::string what = "cannot list the dependents of " + sitePath;
  if (!perform(what, sitePath,
               [&] { return client.getMetaData(sitePath.c_str(), ZVwire::fieldDependents); }))
    return;
  const OkStr& reply = client.replyBody();
  size_t more = 0;
  std::vector<std::string> names =
      dependentNames(std::string(reply, reply.length()), sitePath, mostDependents, more);
  for (const std::string& name : names) {
    if (stopped()) return;
    std::string ignored;
    std::string path = withoutVersion(sitePathOf(name, ""), ignored);
    // The list comes from the server: a name may not place a file outside the
    // work directory.
    if (leavesDirectory(path)) {
      failed("cannot check out " + printable(name), "the path leaves the work directory");
      continue;
    }
    // The name goes to the library as the server wrote it: a trailing comma
    // there marks a name that holds a comma itself, not a version.
    checkOut(path, name, localCopyOf(context.workDir, path), false, "");
  }
  if (more > 0) {
    failed("cannot check out " + std::to_string(more) + " more dependents of " + sitePath,
           "the server listed " + std::to_string(names.size() + more) + "; zvc takes at most " +
               std::to_string(mostDependents));
  }
}

void ZvcSession::runGet() {
  for (const std::string& document : invocation.documents) {
    if (stopped()) return;
    std::string url = document;
    if (!invocation.version.empty()) url += "," + invocation.version;
    // As the library does for a check-out, a leading server host stays part
    // of the site path.
    std::string version;
    std::string path = withoutVersion(sitePathOf(url, ""), version);
    if (leavesDirectory(path) && invocation.output.empty()) {
      failed("cannot check out " + document, "the path leaves the work directory (\"..\")");
      continue;
    }
    std::string target = invocation.output.empty() ? localCopyOf(context.workDir, path)
                                                   : absolutePath(invocation.output, context.cwd);
    if (!checkOut(document, url, target, invocation.lock, invocation.message)) continue;
    if (invocation.deps) checkOutDependents(path);
  }
}

std::string ZvcSession::uploadProblem(const std::string& file) const {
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

void ZvcSession::runPut() {
  const std::string& document = invocation.documents.front();
  std::string what = "cannot check in " + document;
  std::string file =
      invocation.file.empty()
          ? localCopyOf(context.workDir, sitePathOf(document, context.settings.server))
          : absolutePath(invocation.file, context.cwd);
  std::string problem = uploadProblem(file);
  if (!problem.empty()) return failed(what, problem);
  if (perform(what, document, [&] {
        return client.put(document.c_str(), file.c_str(), orNull(invocation.message));
      }))
    console.note("checked in " + document);
}

void ZvcSession::runLocks() {
  for (const std::string& document : invocation.documents) {
    if (stopped()) return;
    const char* doc = document.c_str();
    switch (invocation.command) {
      case ZvcCommand::lock:
        if (invocation.steal) {
          std::string what = "cannot steal the lock on " + document;
          if (perform(what, document, [&] { return client.breaklock(doc); }) &&
              perform(what, document, [&] { return client.handlelock(doc, 1); }))
            console.note("took the lock on " + document);
        } else if (perform("cannot lock " + document, document,
                           [&] { return client.handlelock(doc, 1); })) {
          console.note("locked " + document);
        }
        break;
      case ZvcCommand::unlock:
        if (perform("cannot unlock " + document, document,
                    [&] { return client.handlelock(doc, 0); }))
          console.note("unlocked " + document);
        break;
      case ZvcCommand::breaklock:
        if (perform("cannot break the lock on " + document, document,
                    [&] { return client.breaklock(doc); }))
          console.note("broke the lock on " + document);
        break;
      default:
        if (perform("cannot remove " + document, document,
                    [&] { return client.remove(doc, invocation.all ? 1 : 0); }))
          console.note("removed " + document);
        break;
    }
  }
}

void ZvcSession::runMoves() {
  const std::string& from = invocation.documents.front();
  const std::string& to = invocation.newName;
  struct Kind {
    const char* verb;
    const char* done;
  };
  Kind kind = invocation.command == ZvcCommand::mv   ? Kind{"move", "moved"}
              : invocation.command == ZvcCommand::cp ? Kind{"copy", "copied"}
                                                     : Kind{"rename", "renamed"};
  std::string what = std::string("cannot ") + kind.verb + " " + from + " to " + to;
  bool done = perform(what, from, [&] {
    switch (invocation.command) {
      case ZvcCommand::mv:
        return client.mv(from.c_str(), to.c_str(), 0);
      case ZvcCommand::cp:
        return client.mv(from.c_str(), to.c_str(), 1);
      default:
        return client.rename(from.c_str(), to.c_str());
    }
  });
  if (done) console.note(std::string(kind.done) + " " + from + " to " + to);
}

void ZvcSession::runValidate() {
  const std::string& document = invocation.documents.front();
  std::string what = "cannot validate " + document;
  std::string file;
  if (!invocation.file.empty()) {
    file = absolutePath(invocation.file, context.cwd);
    std::string problem = uploadProblem(file);
    if (!problem.empty()) return failed(what, problem);
  }
  if (perform(what, document,
              [&] { return client.validate(document.c_str(), orNull(file), invocation.kind); }))
    printReply();
}

void ZvcSession::runQuery() {
  std::string document = invocation.documents.empty() ? "" : invocation.documents.front();
  const char* doc = document.c_str();
  std::string what;
  std::function<int()> op;
  short state = static_cast<short>(invocation.state);
  switch (invocation.command) {
    case ZvcCommand::tree:
      what = "cannot read the site tree";
      op = [&] { return client.getTreeData(orNull(document)); };
      break;
    case ZvcCommand::htree:
      what = "cannot read the hyperlink tree";
      op = [&] { return client.getHyperTreeData(orNull(document)); };
      break;
    case ZvcCommand::log:
      what = "cannot read the log of " + document;
      op = [&] { return client.getLogData(doc); };
      break;
    case ZvcCommand::diff: {
      what = "cannot compare " + document + " with version " + invocation.version;
      std::string url = document + "," + invocation.version;
      op = [this, url] { return client.getDiffData(url.c_str()); };
      break;
    }
    case ZvcCommand::meta:
      what = "cannot read field " + std::to_string(invocation.field) + " of " + document;
      op = [&] { return client.getMetaData(doc, invocation.field); };
      break;
    case ZvcCommand::stateSet:
      what = "cannot update the site's state";
      op = [&] { return client.updateState(state); };
      break;
    default:
      what = "cannot read the site's state";
      op = [&] { return client.getState(state); };
      break;
  }
  if (perform(what, document.empty() ? "reply" : document, op)) printReply();
}

void ZvcSession::runInitdb() {
  const ZvcSettings& s = context.settings;
  std::string svr = invocation.svr.empty() ? s.site : invocation.svr;
  const ZvcInvocation& i = invocation;
  if (perform("cannot set up the site database on " + s.server, "initdb", [&] {
        return client.initDB(orNull(svr), s.server.c_str(), s.suffix.c_str(), i.vcs,
                             orNull(i.logSetting), orNull(i.dirskip), orNull(i.homepages),
                             orNull(s.user), orNull(i.email), i.mode);
      }))
    printReply();
}

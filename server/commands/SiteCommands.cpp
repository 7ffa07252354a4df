// Dispatch, the shared checks, and the commands that change the site.
#include "server/commands/SiteCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <set>

#include "server/commands/CommandError.h"
#include "server/html/HtmlLinks.h"
#include "server/commands/ServerErrors.h"
#include "server/store/SiteTime.h"
#include "server/store/SiteWriter.h"
#include "server/admin/UserName.h"

namespace {

const char* const anonymous = "anonymous";

bool flagSet(std::string_view value) { return !value.empty() && value != "0"; }

bool holdsTag(std::string_view bytes) {
  return bytes.substr(0, SiteCommands::checkedPrefix).find(errorTag) != std::string_view::npos;
}

std::string cleanMessage(std::string_view message) {
  if (message.size() > SiteCommands::maxMessage)
    throw CommandError(errTooLarge, "the log message is longer than " +
                                        std::to_string(SiteCommands::maxMessage) + " bytes");
  return oneLine(message);
}

std::string checkedUser(std::string_view name) {
  std::string why;
  if (!validUserName(name, why)) throw CommandError(errMalformed, why);
  return std::string(name);
}

ScriptReply textReply(std::string text) {
  ScriptReply reply;
  reply.body = text.empty() ? "\n" : defuseTag(std::move(text));
  return reply;
}

// A document may not sit where a folder is, nor below another document, nor
// where the live site has a symlink or a stray file in its way.
void checkRoom(Site& site, const SitePath& path) {
  SiteDatabase& db = site.database();
  std::string prefix;
  for (const std::string& segment : path.segments()) {
    if (!prefix.empty()) {
      SiteDatabase::Version other;
      if (db.head(prefix, other))
        throw CommandError(errExists,
                           "/" + prefix + " is a document, so it cannot hold " + path.url());
      prefix += "/";
    }
    prefix += segment;
  }
  if (db.folderExists(path.relative())) throw CommandError(errExists, path.url() + " is a folder");
  std::string why;
  if (!site.files().placeable(path.relative(), why))
    throw CommandError(errExists, "the live site has something in the way of " + path.url() +
                                      " (zvsite check lists it)");
}

}  // namespace

ScriptReply SiteCommands::run(const WireRequest& request) {
  try {
    std::string_view command = request.command();
    if (context.script == Script::database) {
      if (command == "initdb") return textReply(initdb(request));
      if (command == "updatedb") return textReply(updatedb(request));
      throw CommandError(errMalformed, "zvdbf.cgi has no command '" + oneLine(command) + "'");
    }
    if (command == "getver") return getver(request);
    if (command == "init") return textReply(init(request));
    if (command == "getmeta") return textReply(getmeta(request));
    if (command == "put") return textReply(put(request));
    if (command == "handlelock") return textReply(handlelock(request));
    if (command == "remove") return textReply(remove(request));
    if (command == "rename") return textReply(move(request, false, "Rename"));
    if (command == "mv") return textReply(move(request, false, "Move"));
    if (command == "copy") return textReply(move(request, true, "Copy"));
    if (command == "validate") return textReply(validate(request));
    if (command == "gettree") return textReply(gettree(request));
    if (command == "gethtree") return textReply(gethtree(request));
    if (command == "getvcslog") return textReply(getvcslog(request));
    if (command == "getvcsdiff") return textReply(getvcsdiff(request));
    if (command == "updatestate") return textReply(updatestate(request));
    if (command == "getstate") return textReply(getstate(request));
    if (command == "initdb" || command == "updatedb")
      throw CommandError(errMalformed, std::string(command) + " is a command of zvdbf.cgi");
    throw CommandError(errMalformed, "zelvion.cgi has no command '" + oneLine(command) + "'");
  } catch (const CommandError& failure) {
    return ScriptReply{errorReply(failure.number(), failure.what()), false};
  } catch (const std::bad_alloc&) {
    return ScriptReply{errorReply(errInternal, "out of memory"), false};
  } catch (const std::exception& failure) {
    CommandError logged = internalError(failure.what());
    return ScriptReply{errorReply(logged.number(), logged.what()), false};
  }
}

bool SiteCommands::parseNumber(std::string_view text, long& out) {
  out = 0;
  if (text.empty() || text.size() > maxNumberDigits) return false;
  std::string copy(text);
  char* end = nullptr;
  out = strtol(copy.c_str(), &end, 10);
  return *end == '\0';
}

std::string SiteCommands::caller(const WireRequest& request) const {
  std::string_view named = request.value("usr");
  if (!context.remoteUser.empty()) {
    if (!named.empty() && named != context.remoteUser)
      throw CommandError(errForbidden, "usr=" + oneLine(named) + " is not the signed-in user " +
                                           oneLine(context.remoteUser));
    return checkedUser(context.remoteUser);
  }
  return named.empty() ? anonymous : checkedUser(named);
}

SitePath SiteCommands::documentPath(const WireRequest& request, const char* key) const {
  if (!request.has(key) || request.value(key).empty())
    throw CommandError(errMalformed, std::string("the request has no ") + key + "=");
  SitePath path;
  std::string why;
  if (!SitePath::parse(request.value(key), context.hosts, path, why))
    throw CommandError(errMalformed, why);
  return path;
}

SiteDatabase::Version SiteCommands::headOf(const SitePath& path) {
  SiteDatabase::Version head;
  if (site.database().head(path.relative(), head)) return head;
  if (!site.database().error().empty()) throw internalError(site.database().error());
  throw CommandError(errNotFound, "no document " + path.url());
}

void SiteCommands::checkBase(const WireRequest& request, const SitePath& path) {
  if (!request.has("base")) return;
  std::string_view base = request.value("base");
  unsigned number = 0;
  if (!parseVersion(base, number))
    throw CommandError(errMalformed, "base=" + oneLine(base) + " is no version");
  SiteDatabase::Version head;
  if (!site.database().head(path.relative(), head)) {
    if (!site.database().error().empty()) throw internalError(site.database().error());
    throw CommandError(errOutOfDate, "out of date: the site has no " + path.url() +
                                         " any more, this change is based on " + oneLine(base));
  }
  if (head.number == number) return;
  throw CommandError(errOutOfDate, "out of date: the site has " + versionName(head.number) +
                                       " by " + head.user + " at " + formatTime(head.time) +
                                       ", this change is based on " + oneLine(base));
}

std::string SiteCommands::content(const SiteDatabase::Version& version) {
  std::string bytes, why;
  if (!site.history().readBlob(version.blob, bytes, why)) throw internalError(why);
  return bytes;
}

bool SiteCommands::lockExpired(const SiteDatabase::Lock& lock) {
  long expiry = std::atol(site.database().setting("lock-expiry", "0").c_str());
  return expiry > 0 && context.now - lock.since >= expiry;
}

bool SiteCommands::lockBlocks(const SiteDatabase::Lock& lock, const std::string& user) {
  return lock.holder != user && !lockExpired(lock);
}

std::string SiteCommands::describeLock(const std::string& path) {
  SiteDatabase::Lock lock;
  if (!site.database().lock(path, lock)) return "not locked";
  return "locked by " + lock.holder + " since " + formatTime(lock.since) +
         (lockExpired(lock) ? " (expired)" : "");
}

void SiteCommands::commitChange(const std::vector<SiteHistory::Change>& changes,
                                const std::string& user, const std::string& message,
                                const std::map<std::string, unsigned>& modes) {
  std::string commitId, why;
  bool conflict = false;
  if (!site.history().commit(changes, user, context.now, message, commitId, conflict, why)) {
    if (conflict) throw CommandError(errExists, "the site's folders do not allow this change");
    throw internalError(why);
  }
  if (!site.index(commitId, modes, why)) throw internalError(why);
}

ScriptReply SiteCommands::getver(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  std::string wanted =
      request.value("version").empty() ? path.version() : std::string(request.value("version"));
  bool lock = flagSet(request.value("lock"));
  std::string message = cleanMessage(request.value("msg"));
  std::string user = caller(request);
  SiteDatabase& db = site.database();

  auto pick = [&]() {
    if (wanted.empty()) return headOf(path);
    unsigned number = 0;
    SiteDatabase::Version version;
    if (!parseVersion(wanted, number) || !db.version(path.relative(), number, version))
      throw CommandError(errNotFound, "no version " + oneLine(wanted) + " of " + path.url());
    return version;
  };
  ScriptReply reply;
  reply.document = true;
  if (!lock && (message.empty() || db.setting("log") == "no")) {
    SiteDatabase::Version version = pick();
    reply.version = versionName(version.number);
    reply.body = content(version);
    return reply;
  }
  SiteWriter writer(site);
  SiteDatabase::Version version = pick();
  reply.version = versionName(version.number);
  if (lock) {
    SiteDatabase::Lock held;
    bool locked = db.lock(path.relative(), held);
    if (locked && lockBlocks(held, user))
      throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
    if (!locked || held.holder != user || lockExpired(held)) {
      if (!db.setLock(path.relative(), {user, context.now}) ||
          !db.addEvent({context.now, user, "lock", path.relative(), "with check-out"}))
        throw internalError(db.error());
    }
  }
  if (!message.empty() && !db.addEvent({context.now, user, "check-out", path.relative(),
                                        versionName(version.number) + ": " + message}))
    throw internalError(db.error());
  reply.body = content(version);
  writer.commit();
  return reply;
}

std::string SiteCommands::put(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  if (path.isRoot()) throw CommandError(errMalformed, "put needs a document name");
  if (!request.hasContent()) throw CommandError(errMalformed, "the request has no content=");
  std::string_view bytes = request.content();
  if (bytes.empty())
    throw CommandError(errRefused, "an empty document could not be checked out again");
  if (bytes.size() > maxContent)
    throw CommandError(errTooLarge, "the content has " + std::to_string(bytes.size()) +
                                        " bytes; the limit is " + std::to_string(maxContent));
  if (holdsTag(bytes))
    throw CommandError(
        errRefused,
        "the first " + std::to_string(checkedPrefix) +
            " bytes hold the server's error tag (ZV_ERROR and a colon), so the document could "
            "never be checked out again");
  std::string message = cleanMessage(request.value("msg"));
  std::string user = caller(request);
  bool modeGiven = request.has("fmode") && !request.value("fmode").empty();
  long fmode = 0;
  if (modeGiven && (!parseNumber(request.value("fmode"), fmode) || fmode < 0))
    throw CommandError(errMalformed, "fmode= is not a decimal mode word");

  SiteDatabase& db = site.database();
  SiteWriter writer(site);
  checkBase(request, path);
  SiteDatabase::Lock held;
  if (db.lock(path.relative(), held) && lockBlocks(held, user))
    throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
  checkRoom(site, path);
  SiteDatabase::Version head;
  bool known = db.head(path.relative(), head);
  unsigned mode = modeGiven ? (static_cast<unsigned>(fmode) & 0777) | Site::ownerBits
                            : (known ? head.mode : Site::defaultMode);
  bool executable = (mode & 0111) != 0;
  if (known && head.blob == site.history().blobId(bytes) &&
      ((head.mode & 0111) != 0) == executable) {
    // Same bytes: no new version. Only the permission bits may change.
    if (head.mode != mode) {
      if (!db.setHeadMode(path.relative(), mode) || !db.addPending(path.relative()))
        throw internalError(db.error());
      writer.commit();
    }
    return versionName(head.number) + "\n";
  }
  SiteHistory::Change change;
  change.path = path.relative();
  change.content = bytes;
  change.executable = executable;
  commitChange({change}, user, message, {{path.relative(), mode}});
  SiteDatabase::Version now;
  if (!db.head(path.relative(), now)) throw internalError("a check-in left no head version");
  writer.commit();
  return versionName(now.number) + "\n";
}

std::string SiteCommands::handlelock(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  if (!request.has("lock")) throw CommandError(errMalformed, "the request has no lock=");
  bool set = flagSet(request.value("lock"));
  std::string user = caller(request);
  SiteDatabase& db = site.database();
  SiteWriter writer(site);
  headOf(path);
  SiteDatabase::Lock held;
  bool locked = db.lock(path.relative(), held);
  if (set) {
    if (locked && lockBlocks(held, user))
      throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
    if (!locked || held.holder != user || lockExpired(held)) {
      held = {user, context.now};
      if (!db.setLock(path.relative(), held) ||
          !db.addEvent({context.now, user, "lock", path.relative(), ""}))
        throw internalError(db.error());
    }
    writer.commit();
    return "locked by " + user + " since " + formatTime(held.since) + "\n";
  }
  if (!locked) return "not locked\n";
  if (lockBlocks(held, user))
    throw CommandError(errForbidden, path.url() + " is " + describeLock(path.relative()) +
                                         "; only " + held.holder +
                                         " can release it (updatedb breaklock=1 breaks it)");
  if (!db.dropLock(path.relative()) ||
      !db.addEvent({context.now, user, "unlock", path.relative(),
                    held.holder == user ? "" : "released the expired lock of " + held.holder}))
    throw internalError(db.error());
  writer.commit();
  return "unlocked\n";
}

std::string SiteCommands::updatedb(const WireRequest& request) {
  if (request.value("breaklock") != "1")
    throw CommandError(errMalformed, "updatedb takes breaklock=1 and nothing else");
  SitePath path = documentPath(request, "url");
  std::string user = caller(request);
  SiteDatabase& db = site.database();
  SiteWriter writer(site);
  SiteDatabase::Lock held;
  if (!db.lock(path.relative(), held)) return "not locked\n";
  std::string detail =
      "broke the lock of " + held.holder + ", held since " + formatTime(held.since);
  if (!db.dropLock(path.relative()) ||
      !db.addEvent({context.now, user, "break", path.relative(), detail}))
    throw internalError(db.error());
  writer.commit();
  return detail + "\n";
}

std::string SiteCommands::remove(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  std::string user = caller(request);
  long all = 0;
  if (request.has("all") && !parseNumber(request.value("all"), all))
    throw CommandError(errMalformed, "all= is not a number");
  SiteDatabase& db = site.database();
  SiteWriter writer(site);
  SiteDatabase::Version head = headOf(path);
  checkBase(request, path);
  SiteDatabase::Lock held;
  if (db.lock(path.relative(), held) && lockBlocks(held, user))
    throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));

  std::vector<std::string> gone{path.relative()};
  if (all != 0) {
    std::vector<std::string> candidates;
    for (const std::string& dependent : dependents(path.relative(), content(head), false)) {
      SiteDatabase::Version version;
      if (db.head(dependent, version)) candidates.push_back(dependent);
    }
    std::set<std::string> usedElsewhere;
    std::vector<std::pair<std::string, SiteDatabase::Version>> documents;
    if (!db.documents("", documents)) throw internalError(db.error());
    for (const auto& [other, version] : documents) {
      if (other == path.relative() || !isHtmlName(other)) continue;
      for (const std::string& used : dependents(other, content(version), false))
        usedElsewhere.insert(used);
    }
    for (const std::string& candidate : candidates) {
      SiteDatabase::Lock candidateLock;
      bool blocked = db.lock(candidate, candidateLock) && lockBlocks(candidateLock, user);
      if (!usedElsewhere.count(candidate) && !blocked) gone.push_back(candidate);
    }
  }
  std::vector<SiteHistory::Change> changes;
  std::string message = "Remove " + path.url();
  std::string reply;
  for (size_t i = 0; i < gone.size(); ++i) {
    SiteHistory::Change change;
    change.path = gone[i];
    change.remove = true;
    changes.push_back(change);
    if (i > 0) message += (i == 1 ? " with /" : ", /") + gone[i];
    reply += "removed /" + gone[i] + "\n";
  }
  commitChange(changes, user, message, {});
  writer.commit();
  return reply;
}

std::string SiteCommands::move(const WireRequest& request, bool keepSource, const char* verb) {
  SitePath from = documentPath(request, "url");
  SitePath to = documentPath(request, "newurl");
  std::string user = caller(request);
  if (to.isRoot()) throw CommandError(errMalformed, "newurl= names no document");
  if (from.relative() == to.relative())
    throw CommandError(errExists, from.url() + " and " + to.url() + " are the same document");
  SiteDatabase& db = site.database();
  SiteWriter writer(site);
  SiteDatabase::Version head = headOf(from);
  checkBase(request, from);
  SiteDatabase::Lock held;
  bool locked = db.lock(from.relative(), held);
  if (!keepSource && locked && lockBlocks(held, user))
    throw CommandError(errLocked, from.url() + " is " + describeLock(from.relative()));
  SiteDatabase::Version existing;
  if (db.head(to.relative(), existing)) throw CommandError(errExists, to.url() + " exists");
  checkRoom(site, to);

  std::vector<SiteHistory::Change> changes;
  if (!keepSource) {
    SiteHistory::Change gone;
    gone.path = from.relative();
    gone.remove = true;
    changes.push_back(gone);
  }
  SiteHistory::Change added;
  added.path = to.relative();
  added.blob = head.blob;
  added.executable = (head.mode & 0111) != 0;
  changes.push_back(added);
  commitChange(changes, user, std::string(verb) + " " + from.url() + " to " + to.url(),
               {{to.relative(), head.mode}});
  writer.commit();
  std::string done = keepSource ? "copied " : (verb[0] == 'R' ? "renamed " : "moved ");
  return done + from.url() + " to " + to.url() + "\n";
}

std::string SiteCommands::initdb(const WireRequest& request) {
  std::string user = caller(request);
  SiteDatabase& db = site.database();
  auto text = [&](const char* key) {
    std::string_view value = request.value(key);
    if (value.size() > maxSettingText)
      throw CommandError(errTooLarge, std::string(key) + "= is longer than " +
                                          std::to_string(maxSettingText) + " bytes");
    return oneLine(value);
  };
  // A list of site paths joined by ";", each checked and written "/path".
  auto paths = [&](const char* key) {
    std::string list, value = text(key);
    for (size_t at = 0; at <= value.size();) {
      size_t end = value.find(';', at);
      if (end == std::string::npos) end = value.size();
      std::string entry = value.substr(at, end - at);
      at = end + 1;
      if (entry.empty()) continue;
      SitePath path;
      std::string why;
      if (!SitePath::parse(entry, context.hosts, path, why) || path.isRoot())
        throw CommandError(errMalformed, std::string(key) + "= holds a name the site refuses: " +
                                             (why.empty() ? "the site's root" : why));
      list += (list.empty() ? "" : ";") + path.url();
    }
    return list;
  };
  SiteWriter writer(site);
  bool ok = true;
  if (!request.value("svr").empty()) ok = db.setSetting("name", text("svr"));
  const char* plain[][2] = {
      {"zvsvr", "server"}, {"vcs", "vcs"}, {"mode", "mode"}, {"log", "log"}, {"email", "email"}};
  for (const auto& entry : plain) {
    if (ok && request.has(entry[0])) ok = db.setSetting(entry[1], text(entry[0]));
  }
  if (ok && request.has("homepgs")) {
    std::string homes = paths("homepgs");
    if (homes.empty()) throw CommandError(errMalformed, "homepgs= names no page");
    ok = db.setSetting("homepages", homes);
  }
  if (ok && request.has("dirskip")) ok = db.setSetting("dirskip", paths("dirskip"));
  if (ok) ok = db.addEvent({context.now, user, "initdb", "", "site settings set"});
  if (!ok) throw internalError(db.error());
  writer.commit();
  return "settings saved for site " + db.setting("name") + "\n";
}

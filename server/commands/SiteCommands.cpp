// Dispatch, the shared checks, and the commands that change the site.
#include "server/commands/SiteCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <set>

#include "server/base/UserName.h"
#include "server/commands/CommandError.h"
#include "server/commands/ServerErrors.h"
#include "server/html/HtmlLinks.h"
#include "server/store/SiteSettings.h"
#include "server/store/SiteTime.h"

namespace {

// The name used when the request has no usr= and no authenticated user.
const char* const anonymous = "anonymous";

// Returns the name only when it is valid; otherwise throws 400 with the rule it broke.
std::string checkedUser(std::string_view name) {
  std::string why;
  if (!validUserName(name, why)) throw CommandError(errMalformed, why);
  return std::string(name);
}

// An empty text is sent as a single newline, so a text reply always has a body. Any other text has
// its error tags defused.
ScriptReply textReply(std::string text) {
  ScriptReply reply;
  reply.body = text.empty() ? "\n" : defuseTag(std::move(text));
  return reply;
}

// A new name holding the error tag would make a document that can never be
// checked out again (the client reads the tag in its name as a failure).
void checkNewName(const SitePath& path) {
  if (path.url().find(errorTag) != std::string::npos)
    throw CommandError(errMalformed,
                       "a document name may not hold the server's error tag "
                       "(ZV_ERROR and a colon)");
}

// A document may not sit where a folder is, nor below another document, nor
// where the live site has a symlink or a stray file in its way.
void checkRoom(SiteStore& db, const SitePath& path) {
  // For "a/b/c" the loop checks "a" and then "a/b" as documents. The full path is not looked up as
  // a document here.
  std::string prefix;
  for (const std::string& segment : path.segments()) {
    if (!prefix.empty()) {
      if (db.head(prefix))
        throw CommandError(errExists,
                           "/" + prefix + " is a document, so it cannot hold " + path.url());
      prefix += "/";
    }
    prefix += segment;
  }
  if (db.folderExists(path.relative())) throw CommandError(errExists, path.url() + " is a folder");
  std::string why;
  if (!db.placeable(path.relative(), why))
    throw CommandError(errExists, "the live site has something in the way of " + path.url() +
                                      " (zvsite check lists it)");
}

}  // namespace

// Each row holds the name, the script that accepts it, the role it needs, whether its reply is raw
// document bytes, and its handler. Only getver sends raw bytes; each handler is with<> for the
// command's argument struct and member.
const SiteCommands::Command SiteCommands::commands[] = {
    {"init", Script::document, Role::user, false,
     &SiteCommands::with<NoArguments, &SiteCommands::init>},
    {"getver", Script::document, Role::user, true,
     &SiteCommands::with<GetverArguments, &SiteCommands::getver>},
    {"getmeta", Script::document, Role::user, false,
     &SiteCommands::with<GetmetaArguments, &SiteCommands::getmeta>},
    {"put", Script::document, Role::user, false,
     &SiteCommands::with<PutArguments, &SiteCommands::put>},
    {"handlelock", Script::document, Role::user, false,
     &SiteCommands::with<HandlelockArguments, &SiteCommands::handlelock>},
    {"remove", Script::document, Role::user, false,
     &SiteCommands::with<RemoveArguments, &SiteCommands::remove>},
    {"rename", Script::document, Role::user, false,
     &SiteCommands::with<MoveArguments, &SiteCommands::rename>},
    {"copy", Script::document, Role::user, false,
     &SiteCommands::with<MoveArguments, &SiteCommands::copy>},
    {"mv", Script::document, Role::user, false,
     &SiteCommands::with<MoveArguments, &SiteCommands::mv>},
    {"validate", Script::document, Role::user, false,
     &SiteCommands::with<ValidateArguments, &SiteCommands::validate>},
    {"gettree", Script::document, Role::user, false,
     &SiteCommands::with<TreeArguments, &SiteCommands::gettree>},
    {"gethtree", Script::document, Role::user, false,
     &SiteCommands::with<TreeArguments, &SiteCommands::gethtree>},
    {"getvcslog", Script::document, Role::user, false,
     &SiteCommands::with<LogArguments, &SiteCommands::getvcslog>},
    {"getvcsdiff", Script::document, Role::user, false,
     &SiteCommands::with<DiffArguments, &SiteCommands::getvcsdiff>},
    {"updatestate", Script::document, Role::user, false,
     &SiteCommands::with<UpdatestateArguments, &SiteCommands::updatestate>},
    {"getstate", Script::document, Role::user, false,
     &SiteCommands::with<GetstateArguments, &SiteCommands::getstate>},
    {"initdb", Script::database, Role::admin, false,
     &SiteCommands::with<InitdbArguments, &SiteCommands::initdb>},
    {"updatedb", Script::database, Role::user, false,
     &SiteCommands::with<UpdatedbArguments, &SiteCommands::updatedb>},
};

ScriptReply SiteCommands::run(const WireRequest& request) {
  try {
    std::string_view name = request.command();
    const Command* command = nullptr;
    for (const Command& row : commands) {
      // There is no break, so with duplicate names the last row would win.
      if (name == row.name) command = &row;
    }
    // The script's file name is used only in messages.
    const char* script = context.script == Script::document ? "zelvion.cgi" : "zvdbf.cgi";
    if (command == nullptr)
      throw CommandError(errMalformed,
                         std::string(script) + " has no command '" + oneLine(name) + "'");
    // A command sent to the wrong script is refused, and the message names the script that has it.
    if (command->script != context.script)
      throw CommandError(errMalformed,
                         std::string(command->name) + " is a command of " +
                             (command->script == Script::document ? "zelvion.cgi" : "zvdbf.cgi"));
    // The caller is resolved only after the command is known, so an unknown command is reported
    // before a bad usr=.
    std::string user = caller(request);
    if (command->role == Role::admin) checkAdmin(user, command->name);
    std::string body = (this->*command->handler)(request, user);
    // Links are indexed after the handler returns. Failures there are logged, never replied, so
    // the change still counts as done.
    if (!changedPages.empty()) indexChangedLinks();
    // getver's bytes go out as they are, without defusing, together with the version it chose.
    if (command->document) return ScriptReply{std::move(body), true, replyVersion};
    return textReply(std::move(body));
  } catch (const CommandError& failure) {
    return ScriptReply{errorReply(failure.number(), failure.what()), false};
  } catch (const StoreUnavailable& failure) {
    // The detail goes only to stderr; the reply is a generic 502 asking the client to try again.
    fprintf(stderr, "zvsite: %s\n", failure.what());
    return ScriptReply{
        errorReply(errStoreDown, "the site's database cannot be reached; try again in a moment"),
        false};
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, so running out of memory is not sent through internalError's
    // logging.
    return ScriptReply{errorReply(errInternal, "out of memory"), false};
  } catch (const std::exception& failure) {
    // internalError logs the detail to stderr and supplies the generic 500 message used in the
    // reply.
    CommandError logged = internalError(failure.what());
    return ScriptReply{errorReply(logged.number(), logged.what()), false};
  }
}

// usr= is validated even when a remote user exists. With REMOTE_USER "ann", usr=bob gives 403, and
// an empty usr= gives "ann". Without a remote user, usr= is taken as given, or "anonymous" when it
// is empty.
std::string SiteCommands::caller(const WireRequest& request) const {
  std::string_view named = request.value("usr");
  if (!named.empty()) checkedUser(named);
  if (!context.remoteUser.empty()) {
    if (!named.empty() && named != context.remoteUser)
      throw CommandError(errForbidden, "usr=" + oneLine(named) + " is not the signed-in user " +
                                           oneLine(context.remoteUser));
    return checkedUser(context.remoteUser);
  }
  return named.empty() ? anonymous : std::string(named);
}

void SiteCommands::checkAdmin(const std::string& user, const char* command) {
  // Without authentication anyone can claim any name; the setting would
  // protect nothing, so it is not asked.
  if (context.remoteUser.empty()) return;
  // An empty or unset admins setting refuses every caller, admins included.
  std::vector<std::string> admins = SiteSettings::list("admins", store.setting("admins"));
  if (admins.empty())
    throw CommandError(errForbidden, std::string(command) +
                                         " is refused: the site setting admins names no one "
                                         "(zvsite settings DIR admins=NAME,...)");
  for (const std::string& admin : admins) {
    if (admin == user) return;
  }
  throw CommandError(errForbidden, std::string(command) + " is refused: " + user +
                                       " is not in the site setting admins");
}

// Returns the head version or throws 404, so handlers call it to require that the document exists.
SiteStore::Version SiteCommands::headOf(const SitePath& path) {
  if (std::optional<SiteStore::Version> head = store.head(path.relative())) return *head;
  throw CommandError(errNotFound, "no document " + path.url());
}

void SiteCommands::takeOver(const SitePath& path, const SiteStore::Lock& held,
                            const std::string& user) {
  // The previous holder's lock becomes a "take" event, and recordLoss then leaves them a lost-lock
  // record.
  store.addEvent(
      {context.now, user, "take", path.relative(),
       "took over the expired lock of " + held.holder + ", held since " + formatTime(held.since)});
  recordLoss(path, held, user, "taken over");
}

void SiteCommands::recordLoss(const SitePath& path, const SiteStore::Lock& held,
                              const std::string& user, const char* how) {
  // Taking over or releasing one's own lock leaves no record.
  if (held.holder != user)
    store.addLostLock(path.relative(), {held.holder, user, context.now, how});
}

void SiteCommands::refuseLostLock(const SitePath& path, const std::string& user,
                                  const std::string& next) {
  // `next` is appended to the 410 message to tell the caller what to do next.
  if (std::optional<SiteStore::LostLock> lost = store.lostLock(path.relative(), user))
    throw CommandError(errLockBroken, "your lock on " + path.url() + " was " + lost->how + " by " +
                                          lost->by + " at " + formatTime(lost->time) + next);
}

// An empty base means "not given" and skips the check. Only the version number is compared, not
// the user or the time.
void SiteCommands::checkBase(const std::string& base, const SitePath& path) {
  if (base.empty()) return;
  unsigned number = 0;
  parseVersion(base, number);
  std::optional<SiteStore::Version> head = store.head(path.relative());
  if (!head)
    throw CommandError(errOutOfDate, "out of date: the site has no " + path.url() +
                                         " any more, this change is based on " + base);
  if (head->number == number) return;
  throw CommandError(errOutOfDate, "out of date: the site has " + versionName(head->number) +
                                       " by " + head->user + " at " + formatTime(head->time) +
                                       ", this change is based on " + base);
}

std::string SiteCommands::content(const SiteStore::Version& version) {
  return blobContent(version.blob);
}

std::string SiteCommands::blobContent(const std::string& blob) { return store.blob(blob); }

bool SiteCommands::lockExpired(const SiteStore::Lock& lock) {
  // atol gives 0 for an absent or unparsable setting, and 0 or less means locks never expire.
  // Example: with expiry 3600 and since 1000, the lock is expired once now reaches 4600.
  long expiry = std::atol(store.setting("lock-expiry", "0").c_str());
  return expiry > 0 && context.now - lock.since >= expiry;
}

bool SiteCommands::lockBlocks(const SiteStore::Lock& lock, const std::string& user) {
  // The caller's own lock never blocks them; another user's lock blocks until it expires.
  return lock.holder != user && !lockExpired(lock);
}

std::string SiteCommands::describeLock(const std::string& path) {
  std::optional<SiteStore::Lock> lock = store.lock(path);
  if (!lock) return "not locked";
  return "locked by " + lock->holder + " since " + formatTime(lock->since) +
         (lockExpired(*lock) ? " (expired)" : "");
}

void SiteCommands::commitChange(const std::vector<SiteStore::Edit>& changes,
                                const std::string& user, const std::string& message,
                                const std::map<std::string, unsigned>& modes) {
  std::string why;
  bool conflict = false;
  // `conflict` separates a folder clash (409) from a storage failure, which is logged and answered
  // with 500.
  if (!store.change(changes, user, context.now, message, modes, conflict, why)) {
    if (conflict) throw CommandError(errExists, "the site's folders do not allow this change");
    throw internalError(why);
  }
  // Only added or changed HTML pages are queued, with the blob now at their head, for indexing
  // after the handler.
  for (const SiteStore::Edit& change : changes) {
    if (change.remove || !isHtmlName(change.path)) continue;
    if (std::optional<SiteStore::Version> head = store.head(change.path))
      changedPages.emplace_back(change.path, head->blob);
  }
}

void SiteCommands::indexChangedLinks() {
  SiteStore& db = store;
  for (const auto& [path, blob] : changedPages) {
    // A change never waits for a parse slot, nor fails for want of one.
    if (!parseSlot) {
      auto slot = std::make_unique<ParseSlot>(store.dir() + parseSlotFolder, parseSlots);
      if (!slot->held()) break;
      parseSlot = std::move(slot);
    }
    // The change is made and acknowledged whatever happens here: a page whose
    // links cannot be read now stays unread, and the log says why.
    try {
      std::vector<std::string> targets = dependents(path, blobContent(blob), true);
      db.setLinks(path, blob, targets);
    } catch (const CommandError& failure) {
      fprintf(stderr, "zvsite: the links of /%s stay unread: %s\n", path.c_str(), failure.what());
    } catch (const std::exception& failure) {
      // The returned error is discarded; the call is made only to log the detail.
      internalError("reading the links of /" + path + ": " + failure.what());
    }
  }
  // Cleared even after a break, so pages skipped for want of a slot are not indexed again during
  // this run.
  changedPages.clear();
}

std::string SiteCommands::getver(const GetverArguments& arguments, const std::string& user) {
  const SitePath& path = arguments.path;
  const std::string& wanted = arguments.version;
  bool lock = arguments.lock;
  const std::string& message = arguments.message;
  SiteStore& db = store;

  // pick resolves "" to the head (404 if none), otherwise the named version; an unparsable or
  // unknown name gives 404.
  auto pick = [&]() {
    if (wanted.empty()) return headOf(path);
    unsigned number = 0;
    std::optional<SiteStore::Version> version;
    if (parseVersion(wanted, number)) version = db.version(path.relative(), number);
    if (!version)
      throw CommandError(errNotFound, "no version " + oneLine(wanted) + " of " + path.url());
    return *version;
  };
  // With no lock wanted and nothing to log (no message, or the log setting "no"), the version is
  // read without a writer.
  if (!lock && (message.empty() || db.setting("log") == "no")) {
    SiteStore::Version version = pick();
    replyVersion = versionName(version.number);
    return wanted.empty() ? store.headBytes(path.relative(), version) : content(version);
  }
  // pick runs again under the writer, so the version replied and the lock taken agree with each
  // other.
  SiteStore::Writer writer(store);
  SiteStore::Version version = pick();
  replyVersion = versionName(version.number);
  if (lock) {
    std::optional<SiteStore::Lock> held = db.lock(path.relative());
    if (held && lockBlocks(*held, user))
      throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
    // A new lock is written when there is none, when another user's lock has expired, or when the
    // caller's own lock has expired. A live lock of the caller's own is left as it is, and no
    // event is logged.
    if (!held || held->holder != user || lockExpired(*held)) {
      if (held && held->holder != user) takeOver(path, *held, user);
      db.setLock(path.relative(), {user, context.now});
      db.addEvent({context.now, user, "lock", path.relative(), "with check-out"});
    }
  }
  if (!message.empty())
    db.addEvent({context.now, user, "check-out", path.relative(),
                 versionName(version.number) + ": " + message});
  // Locking again or a logged check-out shows the user knows the document's state.
  db.clearLostLock(path.relative(), user);
  // The bytes are read before commit, while the writer is still held.
  std::string bytes = content(version);
  writer.commit();
  return bytes;
}

std::string SiteCommands::put(const PutArguments& arguments, const std::string& user) {
  const SitePath& path = arguments.path;
  std::string_view bytes = arguments.content;
  const std::string& message = arguments.message;
  bool modeGiven = arguments.modeGiven;
  long fmode = arguments.mode;
  SiteStore& db = store;
  SiteStore::Writer writer(store);
  // The order of checks decides the reply: stale base (412), another's lock (423), lost lock
  // (410), no room (409), then the name.
  checkBase(arguments.base, path);
  std::optional<SiteStore::Lock> held = db.lock(path.relative());
  if (held && lockBlocks(*held, user))
    throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
  refuseLostLock(path, user, "; lock it again to check in");
  checkRoom(store, path);
  std::optional<SiteStore::Version> head = db.head(path.relative());
  if (!head) checkNewName(path);
  // A given fmode goes through Site::liveMode. Otherwise the head's mode is kept, and a new
  // document gets the default.
  unsigned mode = modeGiven ? Site::liveMode(static_cast<unsigned>(fmode))
                            : (head ? head->mode : Site::defaultMode);
  bool executable = (mode & 0111) != 0;
  // Same bytes and the same executable bit need no new version. Example: from 0644 to 0600 only
  // calls setMode, while from 0644 to 0755 makes a new version.
  if (head && head->blob == SiteStore::blobId(bytes) && ((head->mode & 0111) != 0) == executable) {
    // Same bytes: no new version. Only the permission bits may change.
    if (head->mode != mode) {
      db.setMode(path.relative(), mode);
      writer.commit();
    }
    // When neither the bytes nor the mode changed, nothing is committed.
    return versionName(head->number) + "\n";
  }
  SiteStore::Edit change;
  change.path = path.relative();
  change.content = bytes;
  change.executable = executable;
  // The modes map carries the full mode; the Edit carries only the executable bit.
  commitChange({change}, user, message, {{path.relative(), mode}});
  std::optional<SiteStore::Version> now = db.head(path.relative());
  if (!now) throw internalError("a check-in left no head version");
  writer.commit();
  return versionName(now->number) + "\n";
}

std::string SiteCommands::handlelock(const HandlelockArguments& arguments,
                                     const std::string& user) {
  const SitePath& path = arguments.path;
  bool set = arguments.lock;
  SiteStore& db = store;
  SiteStore::Writer writer(store);
  // Called only for its 404 when the document does not exist.
  headOf(path);
  std::optional<SiteStore::Lock> held = db.lock(path.relative());
  if (set) {
    if (held && lockBlocks(*held, user))
      throw CommandError(errLocked, path.url() + " is " + describeLock(path.relative()));
    if (!held || held->holder != user || lockExpired(*held)) {
      if (held && held->holder != user) takeOver(path, *held, user);
      // `held` is replaced so the reply shows the new lock's time. When the caller's own live lock
      // is kept, the reply shows its original time.
      held = SiteStore::Lock{user, context.now};
      db.setLock(path.relative(), *held);
      db.addEvent({context.now, user, "lock", path.relative(), ""});
    }
    db.clearLostLock(path.relative(), user);
    writer.commit();
    return "locked by " + user + " since " + formatTime(held->since) + "\n";
  }
  try {
    // The caller hears of a lost lock once: the record is cleared, an event is logged and
    // committed, and the 410 is rethrown.
    refuseLostLock(path, user, "");
  } catch (const CommandError&) {
    // Told once: the refusal settles the loss, so the next unlock goes on as usual.
    db.clearLostLock(path.relative(), user);
    db.addEvent({context.now, user, "unlock", path.relative(), "found the lock lost"});
    writer.commit();
    throw;
  }
  // When there is no lock, the unlock returns without committing anything.
  if (!held) return "not locked\n";
  // Releasing another user's live lock is answered with 403, not 423.
  if (lockBlocks(*held, user))
    throw CommandError(errForbidden, path.url() + " is " + describeLock(path.relative()) +
                                         "; only " + held->holder +
                                         " can release it, unless the lock is broken");
  // An expired lock of another user may be released, and recordLoss tells its holder.
  db.dropLock(path.relative());
  db.addEvent({context.now, user, "unlock", path.relative(),
               held->holder == user ? "" : "released the expired lock of " + held->holder});
  recordLoss(path, *held, user, "released");
  writer.commit();
  return "unlocked\n";
}

std::string SiteCommands::updatedb(const UpdatedbArguments& arguments, const std::string& user) {
  const SitePath& path = arguments.path;
  SiteStore& db = store;
  SiteStore::Writer writer(store);
  std::optional<SiteStore::Lock> held = db.lock(path.relative());
  // Any lock is broken, whether it is the caller's or another's, expired or live; a document with
  // no lock returns without a commit.
  if (!held) return "not locked\n";
  std::string detail =
      "broke the lock of " + held->holder + ", held since " + formatTime(held->since);
  db.dropLock(path.relative());
  db.addEvent({context.now, user, "break", path.relative(), detail});
  recordLoss(path, *held, user, "broken");
  writer.commit();
  return detail + "\n";
}

// A hook called after each page is parsed during remove's walk; it is empty unless something sets
// it.
std::function<void(const std::string& page)> SiteCommands::afterWalkParse;

std::string SiteCommands::remove(const RemoveArguments& arguments, const std::string& user) {
  const SitePath& path = arguments.path;
  SiteStore& db = store;
  const std::string& target = path.relative();
  auto refuseLocked = [&]() {
    std::optional<SiteStore::Lock> held = db.lock(target);
    if (held && lockBlocks(*held, user))
      throw CommandError(errLocked, path.url() + " is " + describeLock(target));
  };
  // The pages whose dependents decide what goes: the document and every
  // other HTML page of the site, by the blob the index names.
  auto pages = [&]() {
    std::map<std::string, std::string> found;
    // documents("") lists every document of the site; the target is kept even when it is not HTML.
    for (const auto& [page, version] : db.documents("")) {
      if (page == target || isHtmlName(page)) found[page] = version.blob;
    }
    return found;
  };
  // Parsing every page of a site takes long, so the walk runs before the
  // write lock and its pages are compared under the lock: when a writer
  // changed one meanwhile, the lock goes and the walk runs again, parsing
  // only the pages that changed.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> parsed;
  for (unsigned walk = 1;; ++walk) {
    std::map<std::string, std::string> read;
    if (arguments.all) {
      // Checked before the long walk, so a missing or locked document fails without parsing the
      // site.
      headOf(path);
      refuseLocked();
      read = pages();
      for (const auto& [page, blob] : read) {
        // Parses are cached by (page, blob), so later walks parse only pages whose blob changed.
        if (parsed.count({page, blob}) != 0) continue;
        SiteStore::Version version;
        version.blob = blob;
        parsed[{page, blob}] = dependents(page, content(version), false);
        if (afterWalkParse) afterWalkParse(page);
      }
    }
    SiteStore::Writer writer(store);
    headOf(path);
    checkBase(arguments.base, path);
    refuseLocked();
    // The pages are compared under the writer. When any page changed meanwhile, the next walk
    // begins, and the last allowed walk gives 503 instead.
    if (arguments.all && pages() != read) {
      if (walk == maxDependentsWalks)
        throw CommandError(errBusy, "the pages of the site changed during each of " +
                                        std::to_string(maxDependentsWalks) +
                                        " walks through them; try again in a moment");
      continue;
    }
    // The target is always removed.
    std::vector<std::string> gone{target};
    if (arguments.all) {
      std::set<std::string> usedElsewhere;
      for (const auto& [page, blob] : read) {
        if (page == target) continue;
        const std::vector<std::string>& needed = parsed[{page, blob}];
        usedElsewhere.insert(needed.begin(), needed.end());
      }
      // read[target] exists, because headOf passed and pages() keeps the target.
      for (const std::string& candidate : parsed[{target, read[target]}]) {
        // Only documents that exist and that no other page needs are candidates.
        if (!db.head(candidate) || usedElsewhere.count(candidate) != 0) continue;
        std::optional<SiteStore::Lock> candidateLock = db.lock(candidate);
        // A candidate under another user's live lock is kept, and nothing is said about it.
        if (!(candidateLock && lockBlocks(*candidateLock, user))) gone.push_back(candidate);
      }
    }
    std::vector<SiteStore::Edit> changes;
    std::string message = "Remove " + path.url();
    std::string reply;
    for (size_t i = 0; i < gone.size(); ++i) {
      SiteStore::Edit change;
      change.path = gone[i];
      change.remove = true;
      changes.push_back(change);
      // With gone {target, b, c}, the message is "Remove <url> with /b, /c".
      if (i > 0) message += (i == 1 ? " with /" : ", /") + gone[i];
      reply += "removed /" + gone[i] + "\n";
    }
    commitChange(changes, user, message, {});
    writer.commit();
    return reply;
  }
}

std::string SiteCommands::rename(const MoveArguments& arguments, const std::string& user) {
  return move(arguments, user, false, "Rename");
}

std::string SiteCommands::mv(const MoveArguments& arguments, const std::string& user) {
  return move(arguments, user, false, "Move");
}

std::string SiteCommands::copy(const MoveArguments& arguments, const std::string& user) {
  return move(arguments, user, true, "Copy");
}

std::string SiteCommands::move(const MoveArguments& arguments, const std::string& user,
                               bool keepSource, const char* verb) {
  const SitePath& from = arguments.from;
  const SitePath& to = arguments.to;
  // Moving or copying a document onto itself is refused with 409 before the writer is taken.
  if (from.relative() == to.relative())
    throw CommandError(errExists, from.url() + " and " + to.url() + " are the same document");
  SiteStore& db = store;
  SiteStore::Writer writer(store);
  // A missing source gives 404, and its head supplies the blob and mode the target receives.
  SiteStore::Version head = headOf(from);
  checkBase(arguments.base, from);
  std::optional<SiteStore::Lock> held = db.lock(from.relative());
  // A copy leaves the source in place, so the source's lock does not block it.
  if (!keepSource && held && lockBlocks(*held, user))
    throw CommandError(errLocked, from.url() + " is " + describeLock(from.relative()));
  // An existing target is refused before checkRoom looks at its folders.
  if (db.head(to.relative())) throw CommandError(errExists, to.url() + " exists");
  checkRoom(store, to);

  std::vector<SiteStore::Edit> changes;
  if (!keepSource) {
    SiteStore::Edit gone;
    gone.path = from.relative();
    gone.remove = true;
    changes.push_back(gone);
  }
  SiteStore::Edit added;
  added.path = to.relative();
  // The target takes the source's blob, so no content is read or written again.
  added.blob = head.blob;
  added.executable = (head.mode & 0111) != 0;
  changes.push_back(added);
  commitChange(changes, user, std::string(verb) + " " + from.url() + " to " + to.url(),
               {{to.relative(), head.mode}});
  writer.commit();
  // rename and mv both keep no source; the verb's first letter picks the reply's word.
  std::string done = keepSource ? "copied " : (verb[0] == 'R' ? "renamed " : "moved ");
  return done + from.url() + " to " + to.url() + "\n";
}

std::string SiteCommands::initdb(const InitdbArguments& arguments, const std::string& user) {
  SiteStore& db = store;
  SiteStore::Writer writer(store);
  // Settings are written in the order read() produced them; an empty list still logs the event.
  for (const auto& [setting, value] : arguments.settings) db.setSetting(setting, value);
  db.addEvent({context.now, user, "initdb", "", "site settings set"});
  writer.commit();
  // The name is read under the writer, so the reply shows the name just set, or the stored one
  // when svr= was empty.
  return "settings saved for site " + db.setting("name") + "\n";
}

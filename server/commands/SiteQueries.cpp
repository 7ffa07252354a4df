// The commands that read the site: init, metadata, validation, the trees, the
// log, differences and the site's state.
#include <cstdlib>
#include <map>
#include <set>

#include "server/commands/CommandError.h"
#include "server/commands/ServerErrors.h"
#include "server/commands/SiteCommands.h"
#include "server/html/HtmlCheck.h"
#include "server/html/HtmlLinks.h"
#include "server/html/IsolatedRun.h"
#include "server/store/LineDistance.h"
#include "server/store/SiteSettings.h"
#include "server/store/SiteTime.h"

namespace {

// The third line of init's reply; ZVSITE_VERSION is joined to the literal at compile time, so the
// name is a single constant string.
const char* const serverName = "zvsite " ZVSITE_VERSION;
// The home page list used when the site has no homepages setting: init falls back to it when the
// setting reads empty, and gethtree passes it as the setting's default.
const char* const defaultHomePages = "/index.html";

// The numbers getmeta accepts as field=; the default branch of its switch lists them for the user.
// fieldDependents takes its value from ZVwire, so client and server share that number.
enum MetaField : long {
  fieldSize = 300,
  fieldHead = 301,
  fieldChanged = 302,
  fieldLock = 303,
  fieldType = 304,
  fieldMode = 305,
  fieldDependents = ZVwire::fieldDependents,
  fieldLinks = 311,
  fieldActivity = 320,
  fieldLostLocks = 321,
};

// Field 310's separator; a comma is the client's version mark, so a name
// holding one gets a trailing comma, which the client's split takes away.
std::string listEntry(const std::string& path) {
  // A name without a comma gets only the leading slash: "a/x.html" gives "/a/x.html", while
  // "a,b.html" gives "/a,b.html," so the client's split leaves the name whole.
  return "/" + path + (path.find(',') != std::string::npos ? "," : "");
}

// Joins names into the ";"-separated field 310/311 text. A name holding ";" would split into two
// names on the client, so it is left out: {"a.html", "b;c.png"} gives "/a.html".
std::string joinList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    if (path.find(';') != std::string::npos) continue;
    list += (list.empty() ? "" : ";") + listEntry(path);
  }
  // Never empty: a lone ";" is a list without names to the client.
  return list.empty() ? ";" : list;
}

// Maps the extension after the last dot to a MIME type. The lookup is an exact string match, so
// "PNG" falls through to application/octet-stream.
std::string contentType(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},      {"htm", "text/html"},         {"shtml", "text/html"},
      {"css", "text/css"},        {"js", "text/javascript"},    {"txt", "text/plain"},
      {"xml", "application/xml"}, {"json", "application/json"}, {"pdf", "application/pdf"},
      {"png", "image/png"},       {"gif", "image/gif"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"webp", "image/webp"},     {"mp4", "video/mp4"},         {"mp3", "audio/mpeg"},
  };
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // The dot must sit in the last path segment: "dir.v2/readme" has its dot before the slash, so it
  // gets no extension and gets the octet-stream type.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    auto found = types.find(path.substr(dot + 1));
    if (found != types.end()) return found->second;
  }
  return "application/octet-stream";
}

std::string position(unsigned line, unsigned column) {
  return line == 0 ? std::string("-") : std::to_string(line) + ":" + std::to_string(column);
}

// The line that stands for the findings past the first maxFindings of a check.
std::string moreFindings(size_t unlisted) {
  // Nothing when every finding was listed; with 3 left over it gives "... and 3 more\n".
  return unlisted == 0 ? "" : "... and " + std::to_string(unlisted) + " more\n";
}

// Steps of the line-distance search (LineDistance.h) a diff may take: about
// a tenth of a second, and xdiff's own search on texts that pass it costs
// as little. Two texts further apart are summed up rather than diffed.
constexpr size_t maxDiffSteps = 20000000;
// The largest diff a reply carries.
constexpr size_t maxDiffBytes = size_t{4} << 20;

// The first number boundedDiff packs; getvcsdiff reads it to know which numbers or text follow.
enum DiffOutcome : unsigned long { diffMade = 0, diffTooCostly = 1, diffTooLarge = 2 };

// Runs in a child process (IsolatedRun.h): the diff, or why it was not made,
// packed as the outcome and its numbers or text.
std::string boundedDiff(std::string_view before, std::string_view after, const std::string& path) {
  // Layout of the packed reply: diffMade then the diff text; diffTooCostly then a line count;
  // diffTooLarge then a line count and the diff's byte size.
  std::string packed;
  // git shows binary files as differing, which costs nothing.
  bool binary = SiteHistory::eitherBinary(before, after);
  // For binary input the line search is skipped, so a too-large binary diff reports whatever line
  // count a default LineDistance holds.
  LineDistance distance;
  if (!binary) {
    distance = lineDistance(before, after, maxDiffSteps);
    // The search stopped after maxDiffSteps steps, so distance.lines is only a lower bound;
    // getvcsdiff words it as "at least".
    if (!distance.found) {
      packNumber(packed, diffTooCostly);
      packNumber(packed, distance.lines);
      return packed;
    }
  }
  // The diff is made only after the cheap distance search shows it can finish within the step
  // budget.
  std::string diff = SiteStore::diff(before, after, path);
  // The whole diff is built in the child before its size is known; only its size leaves the child,
  // not the diff itself.
  if (diff.size() > maxDiffBytes) {
    packNumber(packed, diffTooLarge);
    packNumber(packed, distance.lines);
    packNumber(packed, diff.size());
    return packed;
  }
  packNumber(packed, diffMade);
  packField(packed, diff);
  return packed;
}

}  // namespace

// Takes a slot at most once per command, whatever the number of parses. The slot lives in the
// parseSlot member, so it stays held until this SiteCommands object is destroyed.
void SiteCommands::holdParseSlot() {
  if (parseSlot) return;
  auto slot = std::make_unique<ParseSlot>(store.dir() + parseSlotFolder, parseSlots);
  // No free slot among the site's parseSlots: the command fails with errBusy before any parse
  // starts.
  if (!slot->held())
    throw CommandError(errBusy, "the server is reading " + std::to_string(parseSlots) +
                                    " pages of this site already, as many as it may at once; "
                                    "try again in a moment");
  parseSlot = std::move(slot);
}

// Lists the site-relative targets of an HTML page's references, in the order they first appear.
// links picks the references flagged as links; otherwise it picks those flagged as dependents,
// such as files the page needs.
std::vector<std::string> SiteCommands::dependents(const std::string& path, const std::string& html,
                                                  bool links) {
  holdParseSlot();
  SitePath document;
  std::string why;
  // The page's own path gives the directory that relative references are resolved against.
  SitePath::fromRelative(path, document, why);
  std::vector<std::string> found;
  // Seeding the set with the page itself drops self-references and repeats. A page that links to
  // itself twice and to "b.html" gives {"b.html"}.
  std::set<std::string> seen{path};
  std::vector<HtmlReference> references;
  htmlReferences(html, references);
  for (const HtmlReference& reference : references) {
    if (!(links ? reference.link : reference.dependent)) continue;
    std::string target;
    if (localReference(reference.value, document.directory(), context.hosts, target) &&
        seen.insert(target).second)
      found.push_back(target);
  }
  return found;
}

// Replies with five lines: the base URL, the protocol level, the server name, the site name and
// the home pages. The client reads them by position, so each line is kept to one line and is never
// empty.
std::string SiteCommands::init(const NoArguments&, const std::string&) {
  SiteStore& db = store;
  // Without a host from the web server the base URL names localhost.
  std::string host = context.hosts.empty() ? "localhost" : context.hosts.front();
  std::string name = oneLine(db.setting("name"));
  std::string homes = oneLine(db.setting("homepages"));
  // An empty line would shift every later line for the client.
  if (name.empty()) name = "site";
  if (homes.empty()) homes = defaultHomePages;
  // The client puts a document's folder ("/sub/") right behind the base URL
  // in a checked-out page's BASE HREF, so the base URL ends without "/".
  std::string base = context.basePath.substr(0, context.basePath.size() - 1);
  return (context.secure ? "https://" : "http://") + host + base + "\n" +
         std::to_string(protocolLevel) + "\n" + serverName + "\n" + name + "\n" + homes + "\n";
}

// headOf runs before the switch, so every field, even the lock and activity ones, goes through its
// check on the document's head.
std::string SiteCommands::getmeta(const GetmetaArguments& arguments, const std::string&) {
  long field = arguments.field;
  const SitePath& path = arguments.path;
  SiteStore::Version head = headOf(path);
  const std::string& rel = path.relative();
  SiteStore& db = store;
  switch (field) {
    case fieldSize:
      return std::to_string(head.size) + "\n";
    case fieldHead:
      return versionName(head.number) + "\n";
    case fieldChanged:
      return formatTime(head.time) + "\t" + head.user + "\n";
    // Gives "-" when the document is unlocked. Otherwise it gives holder, tab and since, with
    // "\texpired" appended once lockExpired holds.
    case fieldLock: {
      std::optional<SiteStore::Lock> lock = db.lock(rel);
      if (!lock) return "-\n";
      return lock->holder + "\t" + formatTime(lock->since) +
             (lockExpired(*lock) ? "\texpired" : "") + "\n";
    }
    case fieldType:
      return contentType(rel) + "\n";
    case fieldMode: {
      char text[16];
      // Only the permission bits are kept, as four octal digits: a mode of 0100644 prints "0644".
      snprintf(text, sizeof text, "%04o\n", head.mode & 07777);
      return text;
    }
    case fieldDependents:
    case fieldLinks: {
      // A page that isn't HTML has no references, so it gets the empty list ";". Like joinList's
      // output, this reply ends without a newline.
      if (!isHtmlName(rel)) return ";";
      std::vector<std::string> present;
      // Field 311 asks for links and 310 for dependents. Targets with no head on the site are
      // dropped, so only documents that exist are listed.
      for (const std::string& target : dependents(rel, content(head), field == fieldLinks)) {
        if (db.head(target)) present.push_back(target);
      }
      return joinList(present);
    }
    // One line per event: time, user, action and detail, tab-separated. "-" stands for a document
    // without events.
    case fieldActivity: {
      std::string text;
      for (const SiteStore::Event& event : db.events(rel))
        text += formatTime(event.time) + "\t" + event.user + "\t" + event.action + "\t" +
                oneLine(event.detail) + "\n";
      return text.empty() ? "-\n" : text;
    }
    case fieldLostLocks: {
      std::string text;
      for (const SiteStore::LostLock& lost : db.lostLocks(rel))
        text +=
            lost.holder + "\t" + lost.by + "\t" + formatTime(lost.time) + "\t" + lost.how + "\n";
      return text.empty() ? "-\n" : text;
    }
    default:
      throw CommandError(errNotFound, "no metadata field " + std::to_string(field) +
                                          "; the fields are 300-305, 310, 311, 320 and 321");
  }
}

// Checks the page's HTML, taken from content= when given and from the head otherwise. kind is a
// bit mask, so one request can run the markup check, the links check or both, one after the other
// into one report.
std::string SiteCommands::validate(const ValidateArguments& arguments, const std::string&) {
  const SitePath& path = arguments.path;
  long kind = arguments.kind;
  std::string html =
      arguments.contentGiven ? std::string(arguments.content) : content(headOf(path));
  // The slot is taken before checkHtml and htmlReferences parse the page.
  holdParseSlot();
  std::string report;
  if (kind & ValidateArguments::markup) {
    size_t unlisted = 0;
    for (const HtmlFinding& finding : checkHtml(html, unlisted))
      report += position(finding.line, finding.column) + ": " +
                (finding.error ? "error: " : "warning: ") + oneLine(finding.text) + "\n";
    report += moreFindings(unlisted);
  }
  if (kind & ValidateArguments::links) {
    SiteStore& db = store;
    std::vector<HtmlReference> references;
    std::string why;
    // A failed parse adds one error line, but the references it did collect are still checked
    // below.
    if (!htmlReferences(html, references, why))
      report += "-: error: the page was not parsed (" + why + "); links were not checked\n";
    size_t listed = 0;
    size_t unlisted = 0;
    for (const HtmlReference& reference : references) {
      std::string target;
      if (!localReference(reference.value, path.directory(), context.hosts, target)) continue;
      if (db.head(target)) continue;
      // Only the first maxFindings missing targets are written out; the rest are counted for the
      // "... and N more" line.
      if (listed == maxFindings) {
        ++unlisted;
        continue;
      }
      ++listed;
      // Example: "12:5: broken link: about.html (a href) -> /sub/about.html". "missing file:"
      // replaces "broken link:" for a dependent reference.
      report += position(reference.line, reference.column) + ": " +
                (reference.dependent ? "missing file: " : "broken link: ") +
                oneLine(reference.value) + " (" + reference.tag + " " + reference.attribute +
                ") -> /" + target + "\n";
    }
    report += moreFindings(unlisted);
  }
  // An empty report would be an empty reply, so a clean check says "no findings".
  return report.empty() ? "no findings\n" : report;
}

// One tab-separated tree row: "/path", version name, size, and the lock holder with its start
// time, or "-" when unlocked.
std::string SiteCommands::treeLine(const std::string& path, const SiteStore::Version& head,
                                   const SiteStore::Lock* lock) {
  std::string holder = "-";
  if (lock != nullptr)
    holder = lock->holder + " since " + formatTime(lock->since) +
             (lockExpired(*lock) ? " (expired)" : "");
  return "/" + path + "\t" + versionName(head.number) + "\t" + std::to_string(head.size) + "\t" +
         holder + "\n";
}

// Lists the documents under folder, which is "" for the whole site or ends in "/". Documents
// inside a dirskip folder are left out.
std::string SiteCommands::treeText(const std::string& folder) {
  SiteStore& db = store;
  std::vector<std::pair<std::string, SiteStore::Version>> documents = db.documents(folder);
  std::vector<std::pair<std::string, SiteStore::Lock>> locks = db.locks();
  // A map keyed by path lets each document's lock be found without a scan of the list.
  std::map<std::string, SiteStore::Lock> lockOf(locks.begin(), locks.end());
  std::vector<std::string> skipped;
  for (const std::string& entry : SiteSettings::list("dirskip", db.setting("dirskip")))
    skipped.push_back(entry.substr(1) + "/");
  std::string text;
  for (const auto& [path, head] : documents) {
    bool skip = false;
    for (const std::string& prefix : skipped)
      skip = skip || path.compare(0, prefix.size(), prefix) == 0;
    if (skip) continue;
    auto held = lockOf.find(path);
    text += treeLine(path, head, held != lockOf.end() ? &held->second : nullptr);
  }
  return text;
}

// The root lists the whole site, and a document path gives its single row. A folder path lists
// that folder's documents; anything else fails with errNotFound.
std::string SiteCommands::gettree(const TreeArguments& arguments, const std::string&) {
  const SitePath& path = arguments.path;
  if (path.isRoot()) return treeText("");
  SiteStore& db = store;
  if (std::optional<SiteStore::Version> head = db.head(path.relative())) {
    std::optional<SiteStore::Lock> lock = db.lock(path.relative());
    return treeLine(path.relative(), *head, lock ? &*lock : nullptr);
  }
  if (!db.folderExists(path.relative()))
    throw CommandError(errNotFound, "no document or folder " + path.url());
  // The trailing "/" keeps folder "sub" from also matching "subway/x.html".
  return treeText(path.relative() + "/");
}

std::string SiteCommands::gethtree(const TreeArguments& arguments, const std::string&) {
  SiteStore& db = store;
  std::vector<std::string> roots;
  if (!arguments.path.isRoot()) {
    // Called only for its check on the page; the head it returns is not used.
    headOf(arguments.path);
    roots.push_back(arguments.path.relative());
  } else {
    std::string homes = db.setting("homepages", defaultHomePages);
    for (const std::string& entry : SiteSettings::list("homepages", homes)) {
      SitePath page;
      std::string why;
      // Home page entries that don't parse, or name no document, are dropped. Only when none is
      // left does the command fail.
      if (SitePath::parse(entry, context.hosts, page, why) && db.head(page.relative()))
        roots.push_back(page.relative());
    }
    if (roots.empty())
      throw CommandError(errNotFound,
                         "none of the home pages (" + oneLine(homes) + ") is on the site");
  }
  // Depth first with its own stack; a page is expanded once, so cycles end.
  std::vector<std::pair<std::string, size_t>> stack;
  // Roots are pushed in reverse so the first home page is popped, and printed, first.
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.emplace_back(*root, 0);
  std::set<std::string> listed;
  std::string text;
  while (!stack.empty()) {
    // Copied out of the stack, because pop_back would leave references to the entry dangling.
    auto [path, depth] = stack.back();
    stack.pop_back();
    text += std::string(2 * depth, ' ') + "/" + path;
    std::optional<SiteStore::Version> head = db.head(path);
    // A target without a head prints "(missing)" each time it is reached, since it never enters
    // listed.
    if (!head) {
      text += " (missing)\n";
      continue;
    }
    // A page already expanded prints "(above)" and isn't walked again, so a cycle such as a.html
    // and b.html linking to each other stops here.
    if (!listed.insert(path).second) {
      text += " (above)\n";
      continue;
    }
    text += "\n";
    // Documents that aren't HTML are leaves: only pages are parsed for links.
    if (!isHtmlName(path)) continue;
    // The children of a page are indented two spaces more than the page, e.g. "/index.html"
    // followed by "  /about.html".
    std::vector<std::string> links = dependents(path, content(*head), true);
    for (auto link = links.rbegin(); link != links.rend(); ++link)
      stack.emplace_back(*link, depth + 1);
  }
  return text;
}

// Without url= this gives the site log. With url= it gives one line per stored version of the
// document, and a document without versions fails with errNotFound.
std::string SiteCommands::getvcslog(const LogArguments& arguments, const std::string&) {
  if (arguments.siteWide) return siteLog(arguments);
  const SitePath& path = arguments.path;
  std::vector<SiteStore::Version> versions = store.versions(path.relative());
  if (versions.empty()) throw CommandError(errNotFound, "no document " + path.url());
  std::string text;
  for (const SiteStore::Version& version : versions)
    text += versionName(version.number) + "\t" + formatTime(version.time) + "\t" + version.user +
            "\t" + oneLine(version.message) + "\n";
  return text;
}

std::string SiteCommands::siteLog(const LogArguments& arguments) {
  std::string text;
  // count comes from the arguments as a long and is cast for recentChanges. The paths of one
  // change are joined as "/a.html;/b.css".
  for (const StoreChange& info : store.recentChanges(static_cast<size_t>(arguments.count))) {
    std::string paths;
    for (const std::string& path : info.paths) paths += (paths.empty() ? "/" : ";/") + path;
    text += formatTime(info.time) + "\t" + oneLine(info.author) + "\t" + oneLine(paths) + "\t" +
            oneLine(info.message) + "\n";
  }
  return text;
}

// Diffs the version= version against the head. Identical blobs are answered without a child
// process. Otherwise the diff runs isolated and under limits, and any outcome but a made diff
// becomes a one-line summary.
std::string SiteCommands::getvcsdiff(const DiffArguments& arguments, const std::string&) {
  const SitePath& path = arguments.path;
  const std::string& wanted = arguments.version;
  SiteStore::Version head = headOf(path);
  unsigned number = 0;
  std::optional<SiteStore::Version> found;
  // A version name that doesn't parse leaves found empty, so it fails as errNotFound, like a
  // number the document never had.
  if (parseVersion(wanted, number)) found = store.version(path.relative(), number);
  if (!found)
    throw CommandError(errNotFound, "no version " + oneLine(wanted) + " of " + path.url());
  const SiteStore::Version& old = *found;
  if (old.blob == head.blob)
    return "no differences between " + versionName(old.number) + " and " +
           versionName(head.number) + " of " + path.url() + "\n";
  std::string before = content(old);
  std::string after = content(head);
  std::string between = path.url() + " differs between " + versionName(old.number) + " and " +
                        versionName(head.number);
  // The slot is taken before runIsolated starts the child.
  holdParseSlot();
  std::string packed;
  bool done = runIsolated([&]() { return boundedDiff(before, after, path.relative()); }, packed);
  size_t at = 0;
  unsigned long outcome = 0, lines = 0, bytes = 0;
  std::string_view diff;
  // A child that failed, or a reply whose outcome can't be read, is reported as a line of text
  // rather than an error reply.
  if (!done || !unpackNumber(packed, at, outcome))
    return between + "; the difference could not be worked out within the server's limits\n";
  if (outcome == diffTooCostly && unpackNumber(packed, at, lines))
    return between + " in at least " + std::to_string(lines) +
           " lines, too many to show as a diff\n";
  if (outcome == diffTooLarge && unpackNumber(packed, at, lines) && unpackNumber(packed, at, bytes))
    return between + " in " + std::to_string(lines) + " lines; the diff (" + std::to_string(bytes) +
           " bytes) is larger than the " + std::to_string(maxDiffBytes) + " bytes a reply shows\n";
  // Reached only for diffMade, or for an outcome whose numbers couldn't be read. A made diff must
  // be non-empty, since equal blobs were answered above.
  if (outcome != diffMade || !unpackField(packed, at, diff) || diff.empty())
    throw internalError("libgit2 made no diff for " + path.url());
  return std::string(diff);
}

// With refresh it first records, in a transaction of its own, when the site was checked and by
// whom; then it reads the figures. Each reply line is a name and a value, tab-separated.
std::string SiteCommands::stateText(bool refresh, const std::string& user) {
  SiteStore& db = store;
  if (refresh) {
    SiteStore::Writer writer(store);
    db.setState("checked", std::to_string(context.now));
    db.setState("checked-by", user);
    writer.commit();
  }
  std::vector<std::pair<std::string, SiteStore::Version>> documents = db.documents("");
  std::vector<std::pair<std::string, SiteStore::Lock>> locks = db.locks();
  unsigned long long bytes = 0;
  for (const auto& entry : documents) bytes += entry.second.size;
  size_t active = 0;
  // Only locks that haven't expired count as active.
  for (const auto& entry : locks) active += lockExpired(entry.second) ? 0 : 1;

  std::string last = "-";
  if (std::optional<StoreChange> info = db.lastChange())
    last = formatTime(info->time) + "\t" + info->author + "\t" + oneLine(info->message);
  // "checked" holds seconds as decimal text, turned back into time with atol. "-" stands for a
  // site never checked.
  std::string checked = db.state("checked");
  return "site\t" + oneLine(db.setting("name")) + "\n" + "changes\t" + db.state("changes", "0") +
         "\n" + "documents\t" + std::to_string(documents.size()) + "\n" + "bytes\t" +
         std::to_string(bytes) + "\n" + "locks\t" + std::to_string(active) + "\n" +
         "last change\t" + last + "\n" + "checked\t" +
         (checked.empty()
              ? std::string("-")
              : formatTime(std::atol(checked.c_str())) + "\t" + db.state("checked-by")) +
         "\n" + "index\t" + (db.indexCurrent() ? "up to date" : "behind the history") + "\n";
}

// Always records the check. With withTree the whole site's tree follows after a blank line.
std::string SiteCommands::updatestate(const UpdatestateArguments& arguments,
                                      const std::string& user) {
  std::string text = stateText(true, user);
  return arguments.withTree ? text + "\n" + treeText("") : text;
}

// Records the check only when update= asks for it; otherwise it only reads.
std::string SiteCommands::getstate(const GetstateArguments& arguments, const std::string& user) {
  return stateText(arguments.update, user);
}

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
#include "server/store/SiteTime.h"
#include "server/store/SiteWriter.h"

namespace {

const char* const serverName = "zvsite " ZVSITE_VERSION;
const char* const defaultHomePages = "/index.html";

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

enum ValidationKind : long { checkMarkup = 1, checkLinks = 2, checkBoth = 3 };

// Field 310's separator; a comma is the client's version mark, so a name
// holding one gets a trailing comma, which the client's split takes away.
std::string listEntry(const std::string& path) {
  return "/" + path + (path.find(',') != std::string::npos ? "," : "");
}

std::string joinList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    if (path.find(';') != std::string::npos) continue;
    list += (list.empty() ? "" : ";") + listEntry(path);
  }
  // Never empty: a lone ";" is a list without names to the client.
  return list.empty() ? ";" : list;
}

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
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    auto found = types.find(path.substr(dot + 1));
    if (found != types.end()) return found->second;
  }
  return "application/octet-stream";
}

std::string position(unsigned line, unsigned column) {
  return line == 0 ? std::string("-") : std::to_string(line) + ":" + std::to_string(column);
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) parts.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string> SiteCommands::dependents(const std::string& path, const std::string& html,
                                                  bool links) {
  SitePath document;
  std::string why;
  SitePath::fromRelative(path, document, why);
  std::vector<std::string> found;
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

std::string SiteCommands::init(const WireRequest& request) {
  caller(request);
  SiteDatabase& db = site.database();
  std::string host = context.hosts.empty() ? "localhost" : context.hosts.front();
  std::string name = oneLine(db.setting("name"));
  std::string homes = oneLine(db.setting("homepages"));
  // An empty line would shift every later line for the client.
  if (name.empty()) name = "site";
  if (homes.empty()) homes = defaultHomePages;
  // The client puts a document's folder ("/sub/") right behind the base URL
  // in a checked-out page's BASE HREF, so the base URL ends without "/".
  std::string base = context.basePath.substr(0, context.basePath.size() - 1);
  return "http://" + host + base + "\n" + std::to_string(protocolLevel) + "\n" + serverName + "\n" +
         name + "\n" + homes + "\n";
}

std::string SiteCommands::getmeta(const WireRequest& request) {
  long field = 0;
  if (!parseNumber(request.value("fieldid"), field))
    throw CommandError(errMalformed, "fieldid= is not a number");
  SitePath path = documentPath(request, "url");
  SiteDatabase::Version head = headOf(path);
  const std::string& rel = path.relative();
  SiteDatabase& db = site.database();
  switch (field) {
    case fieldSize:
      return std::to_string(head.size) + "\n";
    case fieldHead:
      return versionName(head.number) + "\n";
    case fieldChanged:
      return formatTime(head.time) + "\t" + head.user + "\n";
    case fieldLock: {
      SiteDatabase::Lock lock;
      if (!db.lock(rel, lock)) return "-\n";
      return lock.holder + "\t" + formatTime(lock.since) + (lockExpired(lock) ? "\texpired" : "") +
             "\n";
    }
    case fieldType:
      return contentType(rel) + "\n";
    case fieldMode: {
      char text[16];
      snprintf(text, sizeof text, "%04o\n", head.mode & 07777);
      return text;
    }
    case fieldDependents:
    case fieldLinks: {
      if (!isHtmlName(rel)) return ";";
      std::vector<std::string> present;
      for (const std::string& target : dependents(rel, content(head), field == fieldLinks)) {
        SiteDatabase::Version version;
        if (db.head(target, version)) present.push_back(target);
      }
      return joinList(present);
    }
    case fieldActivity: {
      std::vector<SiteDatabase::Event> events;
      if (!db.events(rel, events)) throw internalError(db.error());
      std::string text;
      for (const SiteDatabase::Event& event : events)
        text += formatTime(event.time) + "\t" + event.user + "\t" + event.action + "\t" +
                oneLine(event.detail) + "\n";
      return text.empty() ? "-\n" : text;
    }
    case fieldLostLocks: {
      std::string text;
      for (const LostLock& lost : lostLocks(rel))
        text +=
            lost.holder + "\t" + lost.by + "\t" + formatTime(lost.time) + "\t" + lost.how + "\n";
      return text.empty() ? "-\n" : text;
    }
    default:
      throw CommandError(errNotFound, "no metadata field " + std::to_string(field) +
                                          "; the fields are 300-305, 310, 311, 320 and 321");
  }
}

std::string SiteCommands::validate(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  long kind = 0;
  if (!parseNumber(request.value("vtype"), kind) || kind < checkMarkup || kind > checkBoth)
    throw CommandError(errRefused,
                       "unknown validation kind " + oneLine(request.value("vtype")) +
                           "; the kinds are 1 (HTML), 2 (links and files) and 3 (both)");
  std::string html;
  if (request.hasContent()) {
    if (request.content().size() > maxContent)
      throw CommandError(errTooLarge, "the content has " +
                                          std::to_string(request.content().size()) +
                                          " bytes; the limit is " + std::to_string(maxContent));
    html = std::string(request.content());
  } else {
    html = content(headOf(path));
  }
  std::string report;
  if (kind & checkMarkup) {
    for (const HtmlFinding& finding : checkHtml(html))
      report += position(finding.line, finding.column) + ": " +
                (finding.error ? "error: " : "warning: ") + oneLine(finding.text) + "\n";
  }
  if (kind & checkLinks) {
    SiteDatabase& db = site.database();
    std::vector<HtmlReference> references;
    if (!htmlReferences(html, references))
      report += "-: error: the page was not parsed (its elements nest deeper than " +
                std::to_string(maxNesting) +
                " levels, or the HTML parser failed on it); links were not checked\n";
    for (const HtmlReference& reference : references) {
      std::string target;
      if (!localReference(reference.value, path.directory(), context.hosts, target)) continue;
      SiteDatabase::Version version;
      if (db.head(target, version)) continue;
      report += position(reference.line, reference.column) + ": " +
                (reference.dependent ? "missing file: " : "broken link: ") +
                oneLine(reference.value) + " (" + reference.tag + " " + reference.attribute +
                ") -> /" + target + "\n";
    }
  }
  return report.empty() ? "no findings\n" : report;
}

std::string SiteCommands::treeLine(const std::string& path, const SiteDatabase::Version& head,
                                   const SiteDatabase::Lock* lock) {
  std::string holder = "-";
  if (lock != nullptr)
    holder = lock->holder + " since " + formatTime(lock->since) +
             (lockExpired(*lock) ? " (expired)" : "");
  return "/" + path + "\t" + versionName(head.number) + "\t" + std::to_string(head.size) + "\t" +
         holder + "\n";
}

std::string SiteCommands::treeText(const std::string& folder) {
  SiteDatabase& db = site.database();
  std::vector<std::pair<std::string, SiteDatabase::Version>> documents;
  std::vector<std::pair<std::string, SiteDatabase::Lock>> locks;
  if (!db.documents(folder, documents) || !db.locks(locks)) throw internalError(db.error());
  std::map<std::string, SiteDatabase::Lock> lockOf(locks.begin(), locks.end());
  std::vector<std::string> skipped;
  for (const std::string& entry : splitList(db.setting("dirskip")))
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

std::string SiteCommands::gettree(const WireRequest& request) {
  if (request.value("url").empty()) return treeText("");
  SitePath path = documentPath(request, "url");
  if (path.isRoot()) return treeText("");
  SiteDatabase& db = site.database();
  SiteDatabase::Version head;
  if (db.head(path.relative(), head)) {
    SiteDatabase::Lock lock;
    bool locked = db.lock(path.relative(), lock);
    return treeLine(path.relative(), head, locked ? &lock : nullptr);
  }
  if (!db.folderExists(path.relative()))
    throw CommandError(errNotFound, "no document or folder " + path.url());
  return treeText(path.relative() + "/");
}

std::string SiteCommands::gethtree(const WireRequest& request) {
  SiteDatabase& db = site.database();
  std::vector<std::string> roots;
  if (!request.value("url").empty()) {
    SitePath path = documentPath(request, "url");
    headOf(path);
    roots.push_back(path.relative());
  } else {
    std::string homes = db.setting("homepages", defaultHomePages);
    for (const std::string& entry : splitList(homes)) {
      SitePath page;
      std::string why;
      SiteDatabase::Version head;
      if (SitePath::parse(entry, context.hosts, page, why) && db.head(page.relative(), head))
        roots.push_back(page.relative());
    }
    if (roots.empty())
      throw CommandError(errNotFound,
                         "none of the home pages (" + oneLine(homes) + ") is on the site");
  }
  // Depth first with its own stack; a page is expanded once, so cycles end.
  std::vector<std::pair<std::string, size_t>> stack;
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.emplace_back(*root, 0);
  std::set<std::string> listed;
  std::string text;
  while (!stack.empty()) {
    auto [path, depth] = stack.back();
    stack.pop_back();
    text += std::string(2 * depth, ' ') + "/" + path;
    SiteDatabase::Version head;
    if (!db.head(path, head)) {
      text += " (missing)\n";
      continue;
    }
    if (!listed.insert(path).second) {
      text += " (above)\n";
      continue;
    }
    text += "\n";
    if (!isHtmlName(path)) continue;
    std::vector<std::string> links = dependents(path, content(head), true);
    for (auto link = links.rbegin(); link != links.rend(); ++link)
      stack.emplace_back(*link, depth + 1);
  }
  return text;
}

std::string SiteCommands::getvcslog(const WireRequest& request) {
  if (request.value("url").empty()) return siteLog(request);
  SitePath path = documentPath(request, "url");
  std::vector<SiteDatabase::Version> versions;
  if (!site.database().versions(path.relative(), versions))
    throw internalError(site.database().error());
  if (versions.empty()) throw CommandError(errNotFound, "no document " + path.url());
  std::string text;
  for (const SiteDatabase::Version& version : versions)
    text += versionName(version.number) + "\t" + formatTime(version.time) + "\t" + version.user +
            "\t" + oneLine(version.message) + "\n";
  return text;
}

std::string SiteCommands::siteLog(const WireRequest& request) {
  long count = maxLogCount;
  if (request.has("count") &&
      (!parseNumber(request.value("count"), count) || count < 1 || count > maxLogCount))
    throw CommandError(errMalformed,
                       "count= is not a number from 1 to " + std::to_string(maxLogCount));
  std::vector<std::string> ids;
  std::string why;
  if (!site.history().recentCommits(static_cast<size_t>(count), ids, why)) throw internalError(why);
  std::string text;
  for (const std::string& id : ids) {
    SiteHistory::CommitInfo info;
    if (!site.history().describe(id, info, why)) throw internalError(why);
    std::string paths;
    for (const SiteHistory::Delta& delta : info.deltas)
      paths += (paths.empty() ? "/" : ";/") + delta.path;
    text += formatTime(info.time) + "\t" + oneLine(info.author) + "\t" + oneLine(paths) + "\t" +
            oneLine(info.message) + "\n";
  }
  return text;
}

std::string SiteCommands::getvcsdiff(const WireRequest& request) {
  SitePath path = documentPath(request, "url");
  std::string wanted =
      request.value("version").empty() ? path.version() : std::string(request.value("version"));
  if (wanted.empty()) throw CommandError(errMalformed, "the request has no version=");
  SiteDatabase::Version head = headOf(path);
  unsigned number = 0;
  SiteDatabase::Version old;
  if (!parseVersion(wanted, number) || !site.database().version(path.relative(), number, old))
    throw CommandError(errNotFound, "no version " + oneLine(wanted) + " of " + path.url());
  if (old.blob == head.blob)
    return "no differences between " + versionName(old.number) + " and " +
           versionName(head.number) + " of " + path.url() + "\n";
  std::string diff = site.history().diff(content(old), content(head), path.relative());
  if (diff.empty()) throw internalError("libgit2 made no diff for " + path.url());
  return diff;
}

std::string SiteCommands::stateText(bool refresh, const std::string& user) {
  SiteDatabase& db = site.database();
  if (refresh) {
    SiteWriter writer(site);
    if (!db.setState("checked", std::to_string(context.now)) || !db.setState("checked-by", user))
      throw internalError(db.error());
    writer.commit();
  }
  std::vector<std::pair<std::string, SiteDatabase::Version>> documents;
  std::vector<std::pair<std::string, SiteDatabase::Lock>> locks;
  if (!db.documents("", documents) || !db.locks(locks)) throw internalError(db.error());
  unsigned long long bytes = 0;
  for (const auto& entry : documents) bytes += entry.second.size;
  size_t active = 0;
  for (const auto& entry : locks) active += lockExpired(entry.second) ? 0 : 1;

  std::string why;
  std::string head = site.history().head(why);
  std::string indexed = db.state("indexed");
  std::string last = "-";
  SiteHistory::CommitInfo info;
  if (!indexed.empty() && site.history().describe(indexed, info, why))
    last = formatTime(info.time) + "\t" + info.author + "\t" + oneLine(info.message);
  std::string checked = db.state("checked");
  return "site\t" + oneLine(db.setting("name")) + "\n" + "changes\t" + db.state("changes", "0") +
         "\n" + "documents\t" + std::to_string(documents.size()) + "\n" + "bytes\t" +
         std::to_string(bytes) + "\n" + "locks\t" + std::to_string(active) + "\n" +
         "last change\t" + last + "\n" + "checked\t" +
         (checked.empty()
              ? std::string("-")
              : formatTime(std::atol(checked.c_str())) + "\t" + db.state("checked-by")) +
         "\n" + "index\t" + (head == indexed ? "up to date" : "behind the history") + "\n";
}

std::string SiteCommands::updatestate(const WireRequest& request) {
  long withTree = 0;
  if (!parseNumber(request.value("bgettree"), withTree))
    throw CommandError(errMalformed, "bgettree= is not a number");
  std::string text = stateText(true, caller(request));
  return withTree != 0 ? text + "\n" + treeText("") : text;
}

std::string SiteCommands::getstate(const WireRequest& request) {
  long update = 0;
  if (request.has("bupdatestate") && !parseNumber(request.value("bupdatestate"), update))
    throw CommandError(errMalformed, "bupdatestate= is not a number");
  return stateText(update != 0, caller(request));
}

/*
 * Turns a WireRequest's keys into each command's argument struct and throws CommandError on the
 * first key that is missing, malformed or over a limit, so no command reaches the site with bad
 * input. Helpers in the anonymous namespace do the shared work: parsing numbers, parsing document
 * paths against the request's host names, bounding and flattening messages, checking content size,
 * and reading version and base. Each read() calls them in a fixed order, and that order decides
 * which fault a request with several faults reports. Most read() functions take `hosts` only to
 * pass it to SitePath::parse.
 */
#include "server/commands/CommandArguments.h"

#include <cstdlib>
#include <cstring>

#include "server/commands/CommandError.h"
#include "server/commands/ServerErrors.h"
#include "server/commands/SiteCommands.h"
#include "server/store/SiteSettings.h"

namespace {

// Digits (and sign) a number key may have; longer is malformed.
constexpr size_t maxNumberDigits = 12;

// Any non-empty value other than "0" counts as set, so "no" or "false" set the flag too.
bool flagSet(std::string_view value) { return !value.empty() && value != "0"; }

// A decimal number key, with its sign; false when `text` is not one.
bool parseNumber(std::string_view text, long& out) {
  // Zeroed first, so a refused text leaves 0 in `out`.
  out = 0;
  // Longer texts are refused before strtol sees them.
  if (text.empty() || text.size() > maxNumberDigits) return false;
  // A string_view need not end in NUL, and strtol reads up to one, so the text is copied into a
  // std::string.
  std::string copy(text);
  char* end = nullptr;
  out = strtol(copy.c_str(), &end, 10);
  // The whole copy must be consumed: "12a" stops at 'a' and fails. strtol skips leading whitespace
  // and takes a sign, so " 7" and "+7" pass.
  return *end == '\0';
}

// An empty value fails the parse, so the key must be present and numeric, or the request is
// malformed.
long numberKey(const WireRequest& request, const char* key) {
  long value = 0;
  if (!parseNumber(request.value(key), value))
    throw CommandError(errMalformed, std::string(key) + "= is not a number");
  return value;
}

SitePath documentPath(const WireRequest& request, const char* key, const Hosts& hosts) {
  // An absent url= and an empty one are refused alike.
  if (!request.has(key) || request.value(key).empty())
    throw CommandError(errMalformed, std::string("the request has no ") + key + "=");
  SitePath path;
  std::string why;
  // SitePath::parse explains its refusal in `why`, and that text becomes the reply's message.
  if (!SitePath::parse(request.value(key), hosts, path, why)) throw CommandError(errMalformed, why);
  return path;
}

std::string cleanMessage(std::string_view message) {
  // The limit applies to the raw bytes. oneLine keeps the length, because it only swaps one byte
  // for another.
  if (message.size() > SiteCommands::maxMessage)
    throw CommandError(errTooLarge, "the log message is longer than " +
                                        std::to_string(SiteCommands::maxMessage) + " bytes");
  // Control bytes become spaces and the error tag is defused, so the message cannot break a log
  // line or read as a failure.
  return oneLine(message);
}

void checkSize(std::string_view content) {
  // The limit is inclusive: content of exactly maxContent bytes passes.
  if (content.size() > SiteCommands::maxContent)
    throw CommandError(errTooLarge, "the content has " + std::to_string(content.size()) +
                                        " bytes; the limit is " +
                                        std::to_string(SiteCommands::maxContent));
}

// The version a command names: its version= key, else the url's suffix.
std::string versionOf(const WireRequest& request, const SitePath& path) {
  // A non-empty version= wins over the url's suffix. An empty version= falls back to the suffix,
  // which may itself be "".
  return request.value("version").empty() ? path.version() : std::string(request.value("version"));
}

// The optional base= key: a version name, "" when absent; an empty or
// malformed one is refused.
std::string baseOf(const WireRequest& request) {
  if (!request.has("base")) return "";
  std::string_view base = request.value("base");
  unsigned number = 0;
  // The parsed number is thrown away; only the name's validity matters here. oneLine keeps the
  // echoed text on the reply's single line.
  if (!parseVersion(base, number))
    throw CommandError(errMalformed, "base=" + oneLine(base) + " is no version");
  return std::string(base);
}

}  // namespace

NoArguments NoArguments::read(const WireRequest&, const Hosts&) { return {}; }

GetverArguments GetverArguments::read(const WireRequest& request, const Hosts& hosts) {
  GetverArguments arguments;
  // The url is checked first, so a request with several faults reports the url.
  arguments.path = documentPath(request, "url", hosts);
  arguments.version = versionOf(request, arguments.path);
  arguments.lock = flagSet(request.value("lock"));
  // An absent msg= gives an empty message, which getver reads as "log nothing".
  arguments.message = cleanMessage(request.value("msg"));
  return arguments;
}

GetmetaArguments GetmetaArguments::read(const WireRequest& request, const Hosts& hosts) {
  GetmetaArguments arguments;
  // fieldid= is checked before url=, so a request missing both is refused for fieldid.
  arguments.field = numberKey(request, "fieldid");
  arguments.path = documentPath(request, "url", hosts);
  return arguments;
}

PutArguments PutArguments::read(const WireRequest& request, const Hosts& hosts) {
  PutArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  // The root names the site's top folder, which put cannot replace with a document.
  if (arguments.path.isRoot()) throw CommandError(errMalformed, "put needs a document name");
  // An absent content= is malformed (400). A present but empty one is refused below with 422.
  if (!request.hasContent()) throw CommandError(errMalformed, "the request has no content=");
  // `content` is a view into the request's buffer, so the request must outlive these arguments.
  arguments.content = request.content();
  if (arguments.content.empty())
    throw CommandError(errRefused, "an empty document could not be checked out again");
  checkSize(arguments.content);
  // Only a tag lying wholly inside the first checkedPrefix bytes is refused; a tag further into
  // the document is accepted.
  if (arguments.content.substr(0, SiteCommands::checkedPrefix).find(errorTag) !=
      std::string_view::npos)
    throw CommandError(
        errRefused,
        "the first " + std::to_string(SiteCommands::checkedPrefix) +
            " bytes hold the server's error tag (ZV_ERROR and a colon), so the document could "
            "never be checked out again");
  arguments.message = cleanMessage(request.value("msg"));
  // An empty fmode= counts as absent, and the mode is then taken from the head or the default.
  arguments.modeGiven = request.has("fmode") && !request.value("fmode").empty();
  // Negative modes are refused here; larger values are passed on as they are.
  if (arguments.modeGiven &&
      (!parseNumber(request.value("fmode"), arguments.mode) || arguments.mode < 0))
    throw CommandError(errMalformed, "fmode= is not a decimal mode word");
  arguments.base = baseOf(request);
  return arguments;
}

HandlelockArguments HandlelockArguments::read(const WireRequest& request, const Hosts& hosts) {
  HandlelockArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  // lock= must be present; an empty or "0" value asks for an unlock.
  if (!request.has("lock")) throw CommandError(errMalformed, "the request has no lock=");
  arguments.lock = flagSet(request.value("lock"));
  return arguments;
}

UpdatedbArguments UpdatedbArguments::read(const WireRequest& request, const Hosts& hosts) {
  // This check runs before url=, and any value other than exactly "1", absent included, is
  // refused.
  if (request.value("breaklock") != "1")
    throw CommandError(errMalformed, "updatedb takes breaklock=1 and nothing else");
  UpdatedbArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  return arguments;
}

RemoveArguments RemoveArguments::read(const WireRequest& request, const Hosts& hosts) {
  RemoveArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  arguments.base = baseOf(request);
  // An absent all= means false. A present one must be a number, so "all=" with no value is
  // malformed.
  arguments.all = request.has("all") && numberKey(request, "all") != 0;
  return arguments;
}

MoveArguments MoveArguments::read(const WireRequest& request, const Hosts& hosts) {
  MoveArguments arguments;
  arguments.from = documentPath(request, "url", hosts);
  arguments.to = documentPath(request, "newurl", hosts);
  // Only the target must name a document; the source is checked when the command looks up its
  // head.
  if (arguments.to.isRoot()) throw CommandError(errMalformed, "newurl= names no document");
  // A new name holding the error tag would make a document that can never
  // be checked out again (the client reads the tag in its name as a failure).
  if (arguments.to.url().find(errorTag) != std::string::npos)
    throw CommandError(errMalformed,
                       "a document name may not hold the server's error tag "
                       "(ZV_ERROR and a colon)");
  arguments.base = baseOf(request);
  return arguments;
}

ValidateArguments ValidateArguments::read(const WireRequest& request, const Hosts& hosts) {
  ValidateArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  // Both an unparsable vtype= and one outside 1..3 (e.g. 4) are answered with 422, not 400.
  if (!parseNumber(request.value("vtype"), arguments.kind) || arguments.kind < markup ||
      arguments.kind > both)
    throw CommandError(errRefused,
                       "unknown validation kind " + oneLine(request.value("vtype")) +
                           "; the kinds are 1 (HTML), 2 (links and files) and 3 (both)");
  // contentGiven tells an empty content= apart from none at all; without content the site's copy
  // is validated.
  arguments.contentGiven = request.hasContent();
  if (arguments.contentGiven) {
    arguments.content = request.content();
    checkSize(arguments.content);
  }
  return arguments;
}

TreeArguments TreeArguments::read(const WireRequest& request, const Hosts& hosts) {
  TreeArguments arguments;
  // An empty or absent url= leaves the default SitePath, the site's root.
  if (!request.value("url").empty()) arguments.path = documentPath(request, "url", hosts);
  return arguments;
}

LogArguments LogArguments::read(const WireRequest& request, const Hosts& hosts) {
  LogArguments arguments;
  arguments.siteWide = request.value("url").empty();
  // A document's log takes no count, so count= is ignored when url= is given.
  if (!arguments.siteWide) {
    arguments.path = documentPath(request, "url", hosts);
    return arguments;
  }
  // count= is optional and defaults to the maximum. When it is given, 0, negatives and values over
  // the maximum are refused.
  arguments.count = SiteCommands::maxLogCount;
  if (request.has("count") && (!parseNumber(request.value("count"), arguments.count) ||
                               arguments.count < 1 || arguments.count > SiteCommands::maxLogCount))
    throw CommandError(errMalformed, "count= is not a number from 1 to " +
                                         std::to_string(SiteCommands::maxLogCount));
  return arguments;
}

DiffArguments DiffArguments::read(const WireRequest& request, const Hosts& hosts) {
  DiffArguments arguments;
  arguments.path = documentPath(request, "url", hosts);
  arguments.version = versionOf(request, arguments.path);
  // Empty only when there is neither a non-empty version= nor a suffix on the url.
  if (arguments.version.empty()) throw CommandError(errMalformed, "the request has no version=");
  return arguments;
}

UpdatestateArguments UpdatestateArguments::read(const WireRequest& request, const Hosts&) {
  UpdatestateArguments arguments;
  // bgettree= is required: numberKey refuses it when it is empty.
  arguments.withTree = numberKey(request, "bgettree") != 0;
  return arguments;
}

GetstateArguments GetstateArguments::read(const WireRequest& request, const Hosts&) {
  GetstateArguments arguments;
  // bupdatestate= is optional, and numberKey runs only when it is present.
  arguments.update = request.has("bupdatestate") && numberKey(request, "bupdatestate") != 0;
  return arguments;
}

InitdbArguments InitdbArguments::read(const WireRequest& request, const Hosts& hosts) {
  // The request's keys and the settings they set.
  const char* const keys[][2] = {
      {"svr", "name"}, {"zvsvr", "server"}, {"vcs", "vcs"},           {"mode", "mode"},
      {"log", "log"},  {"email", "email"},  {"homepgs", "homepages"}, {"dirskip", "dirskip"}};
  InitdbArguments arguments;
  // Keys are handled in the table's order, which is the order the settings are stored and the
  // order errors are found.
  for (const auto& [key, setting] : keys) {
    // An empty svr= leaves the name as it is.
    if (!request.has(key) || (request.value(key).empty() && std::strcmp(key, "svr") == 0)) continue;
    std::string value(request.value(key)), why;
    // normalise may rewrite `value` in place, so the pair stores the normalised form, not the raw
    // text.
    SiteSettings::Verdict verdict = SiteSettings::normalise(setting, value, hosts, why);
    if (verdict != SiteSettings::Verdict::ok)
      throw CommandError(verdict == SiteSettings::Verdict::tooLong ? errTooLarge : errMalformed,
                         std::string(key) + "=: " + why);
    // Only keys present in the request yield a pair, so an initdb with no keys gives an empty
    // list.
    arguments.settings.emplace_back(setting, value);
  }
  return arguments;
}

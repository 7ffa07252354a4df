/*
 * Checks a setting's value against the rule for its name and rewrites it into the form that is
 * stored. normalise() looks up the rule, then applies checks shared by all settings (length,
 * control bytes, error tag) and then a check for each kind. List kinds split on their separator,
 * check each entry and join again. list() splits a stored value with the same separator, so what
 * normalise() writes is what list() reads.
 */
#include "server/store/SiteSettings.h"

#include <cstdlib>
#include <cstring>

#include "server/base/UserName.h"
#include "server/store/SitePath.h"

namespace {

const char* const errorTagText = "ZV_ERROR:";
// A count beyond this many digits could overflow when read back.
constexpr size_t maxCountDigits = 9;

enum class Kind { text, name, pathList, folderList, seconds, count, userList };

struct Rule {
  const char* name;
  Kind kind;
};

// names() spells out these same names in the same order.
const Rule rules[] = {
    {"name", Kind::name},           {"homepages", Kind::pathList}, {"dirskip", Kind::folderList},
    {"lock-expiry", Kind::seconds}, {"log", Kind::text},           {"email", Kind::text},
    {"admins", Kind::userList},     {"server", Kind::text},        {"vcs", Kind::text},
    {"mode", Kind::text},           {"auto-pack", Kind::count},
};

// Only admins uses ','; every other kind, text included, splits on ';'.
char separatorOf(Kind kind) { return kind == Kind::userList ? ',' : ';'; }

const Rule* ruleOf(const std::string& name) {
  for (const Rule& rule : rules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

std::vector<std::string> split(const std::string& value, char separator) {
  std::vector<std::string> parts;
  // Empty parts are dropped: "a;;b;" gives ["a", "b"], and "" gives none.
  for (size_t at = 0; at <= value.size();) {
    size_t end = value.find(separator, at);
    if (end == std::string::npos) end = value.size();
    if (end > at) parts.push_back(value.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

const char* SiteSettings::names() {
  return "name, homepages, dirskip, lock-expiry, log, email, admins, server, vcs, mode, auto-pack";
}

SiteSettings::Verdict SiteSettings::normalise(const std::string& name, std::string& value,
                                              const std::vector<std::string>& hosts,
                                              std::string& why) {
  const Rule* rule = ruleOf(name);
  if (rule == nullptr) {
    why = "no setting " + name + " (settings: " + names() + ")";
    return Verdict::refused;
  }
  // The raw value is measured first; list kinds are measured again after rewriting.
  if (value.size() > maxText) {
    why = name + " is longer than " + std::to_string(maxText) + " bytes";
    return Verdict::tooLong;
  }
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      why = name + " may not hold control bytes";
      return Verdict::refused;
    }
  }
  if (value.find(errorTagText) != std::string::npos) {
    why = name + " may not hold the server's error tag (ZV_ERROR and a colon)";
    return Verdict::refused;
  }
  switch (rule->kind) {
    case Kind::text:
      return Verdict::ok;
    case Kind::name:
      if (value.empty()) {
        why = "the site needs a name";
        return Verdict::refused;
      }
      return Verdict::ok;
    case Kind::seconds: {
      char* end = nullptr;
      // strtol skips leading spaces and takes a sign, so " +30" is stored as "30" and "-0" as "0".
      long seconds = strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || seconds < 0) {
        why = "lock-expiry is a number of seconds (0: locks never expire)";
        return Verdict::refused;
      }
      value = std::to_string(seconds);
      return Verdict::ok;
    }
    case Kind::count: {
      // Only plain digits pass; "007" is stored as "7".
      bool digits = !value.empty() && value.size() <= maxCountDigits &&
                    value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) {
        why = name + " is a number of loose objects (0: never)";
        return Verdict::refused;
      }
      value = std::to_string(strtoul(value.c_str(), nullptr, 10));
      return Verdict::ok;
    }
    case Kind::pathList:
    case Kind::folderList: {
      std::string stored;
      for (const std::string& entry : split(value, ';')) {
        SitePath path;
        if (!SitePath::parse(entry, hosts, path, why) || path.isRoot()) {
          why = name + " holds a name the site refuses: " + (why.empty() ? "the site's root" : why);
          return Verdict::refused;
        }
        stored += (stored.empty() ? "" : ";") + path.url();
      }
      // An empty dirskip is allowed; homepages needs at least one page.
      if (rule->kind == Kind::pathList && stored.empty()) {
        why = name + " names no page";
        return Verdict::refused;
      }
      // Each entry gains its "/", so the stored form can outgrow the limit.
      if (stored.size() > maxText) {
        why = name + " is longer than " + std::to_string(maxText) + " bytes as site paths";
        return Verdict::tooLong;
      }
      value = stored;
      return Verdict::ok;
    }
    case Kind::userList: {
      std::string stored;
      // An empty value stores "", so no one is an admin; each entry takes its reason from
      // validUserName.
      for (const std::string& user : split(value, ',')) {
        if (!validUserName(user, why)) {
          why = name + " holds a name that is no user's: " + why;
          return Verdict::refused;
        }
        stored += (stored.empty() ? "" : ",") + user;
      }
      value = stored;
      return Verdict::ok;
    }
  }
  return Verdict::ok;
}

std::vector<std::string> SiteSettings::list(const std::string& name, const std::string& value) {
  const Rule* rule = ruleOf(name);
  // An unknown name falls back to ';'.
  return split(value, rule != nullptr ? separatorOf(rule->kind) : ';');
}

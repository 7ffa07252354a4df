// libFuzzer target: what the site server reads from a request, fed any bytes.
// The body parser must fail cleanly or hand out keys and values that lie in
// the body; every name it passes on to the site (document URLs, references in
// a page) must come out site-relative: no "..", no leading "/", no control
// byte or backslash, no part git keeps for itself, within the length limit.
// Every value also goes through the user-name alphabet and the settings'
// rules, and the bytes as a CONTENT_LENGTH; what they let through must keep
// their promises. Any broken invariant traps.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "server/base/UserName.h"
#include "server/commands/CommandArguments.h"
#include "server/commands/CommandError.h"
#include "server/commands/ServerErrors.h"
#include "server/commands/SiteCommands.h"
#include "server/commands/WireRequest.h"
#include "server/html/HtmlLinks.h"
#include "server/store/SitePath.h"
#include "server/store/SiteSettings.h"

namespace {

const std::vector<std::string> hosts = {"127.0.0.1:8080", "srv"};

bool inside(std::string_view part, const char* data, size_t size) {
  return part.empty() || (part.data() >= data && part.data() + part.size() <= data + size);
}

void checkRelative(const std::string& path) {
  check(path.size() <= SitePath::maxLength);
  check(path.empty() || (path.front() != '/' && path.back() != '/'));
  check(path.find("//") == std::string::npos);
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f && c != '\\');
  }
  std::string segments = "/" + path + "/";
  check(segments.find("/../") == std::string::npos && segments.find("/./") == std::string::npos);
  for (size_t at = 0; at < segments.size() - 1;) {
    size_t end = segments.find('/', at + 1);
    check(strcasecmp(segments.substr(at + 1, end - at - 1).c_str(), ".git") != 0);
    at = end;
  }
}

bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void checkUserName(std::string_view name) {
  std::string why;
  if (!validUserName(name, why)) {
    check(!why.empty());
    return;
  }
  check(!name.empty() && name.size() <= maxUserName);
  check(letterOrDigit(name.front()) && letterOrDigit(name.back()));
  for (char c : name)
    check(letterOrDigit(c) || std::string_view("._-@+").find(c) != std::string_view::npos);
}

// Every command's arguments read from `request`: they come out checked, or
// the read fails with a number a refused request may have.
template <typename Arguments>
void checkArguments(const WireRequest& request) {
  try {
    Arguments::read(request, hosts);
  } catch (const CommandError& failure) {
    int number = failure.number();
    check(number == errMalformed || number == errTooLarge || number == errRefused);
  }
}

void checkEveryCommand(const WireRequest& request) {
  checkArguments<GetverArguments>(request);
  checkArguments<GetmetaArguments>(request);
  checkArguments<HandlelockArguments>(request);
  checkArguments<UpdatedbArguments>(request);
  checkArguments<RemoveArguments>(request);
  checkArguments<ValidateArguments>(request);
  checkArguments<TreeArguments>(request);
  checkArguments<LogArguments>(request);
  checkArguments<DiffArguments>(request);
  checkArguments<UpdatestateArguments>(request);
  checkArguments<GetstateArguments>(request);
  checkArguments<InitdbArguments>(request);
  try {
    PutArguments put = PutArguments::read(request, hosts);
    checkRelative(put.path.relative());
    check(!put.path.isRoot() && !put.content.empty());
    check(put.content.substr(0, SiteCommands::checkedPrefix).find(errorTag) ==
          std::string_view::npos);
  } catch (const CommandError& failure) {
    check(failure.number() == errMalformed || failure.number() == errTooLarge ||
          failure.number() == errRefused);
  }
  try {
    MoveArguments move = MoveArguments::read(request, hosts);
    check(!move.to.isRoot() && move.to.url().find("ZV_ERROR:") == std::string::npos);
  } catch (const CommandError& failure) {
    check(failure.number() == errMalformed);
  }
}

void checkSetting(const char* name, std::string_view text) {
  std::string value(text), why;
  if (SiteSettings::normalise(name, value, hosts, why) != SiteSettings::Verdict::ok) {
    check(!why.empty());
    return;
  }
  check(value.size() <= SiteSettings::maxText);
  check(value.find("ZV_ERROR:") == std::string::npos);
  for (char c : value) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  for (const std::string& entry : SiteSettings::list(name, value)) {
    if (std::string_view(name) == "admins") checkUserName(entry);
    if (std::string_view(name) == "homepages") checkRelative(entry.substr(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  WireRequest request;
  if (request.parse(data, size)) {
    check(!request.command().empty() && request.pairs().front().first == "cmd");
    check(request.pairs().size() <= WireRequest::maxKeys);
    check(inside(request.content(), data, size));
    checkEveryCommand(request);
    for (const auto& [key, value] : request.pairs()) {
      check(!key.empty() && key.size() <= WireRequest::maxKeyLength);
      check(inside(key, data, size) && inside(value, data, size));
      check(value.find('&') == std::string_view::npos);
      checkUserName(value);
      for (const char* setting : {"name", "homepages", "dirskip", "lock-expiry", "admins"})
        checkSetting(setting, value);
      SitePath path;
      std::string why;
      if (SitePath::parse(value, hosts, path, why)) {
        checkRelative(path.relative());
      } else {
        check(!why.empty());
      }
    }
  } else {
    check(!request.error().empty() && request.pairs().empty());
  }

  // As the web server would pass it: a C string.
  std::string declared = std::string(data, size < 32 ? size : 32).c_str();
  unsigned long long length = 0;
  if (contentLength(declared.c_str(), length)) {
    check(!declared.empty() && declared.find_first_not_of("0123456789") == std::string::npos);
  } else {
    check(length == 0);
  }

  std::string target;
  std::string_view text(data, size);
  if (localReference(text, "sub/", hosts, target)) checkRelative(target);
  withinNesting(text);
  return 0;
}

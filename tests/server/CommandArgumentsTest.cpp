/*
 * Checks the argument readers of the server's commands: each reads its keys from a parsed
 * WireRequest and either returns typed values or throws a CommandError whose number tells
 * malformed, too large and refused input apart. The helper refusal turns one body into that
 * number, or 0 when the reader returns, and reader<T> binds T::read to the shared host list so one
 * table can hold every command. A second test looks at the values a reader hands back rather than
 * at whether it throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/commands/CommandArguments.h"
#include "server/commands/CommandError.h"
#include "server/commands/ServerErrors.h"

namespace {

// A url may begin with this host and still name a path of this site; the getver test below shows
// the prefix stripped.
const Hosts hosts = {"127.0.0.1:8080"};
// A single NUL byte; "content=" followed by it and CRLF makes a put whose content is only that
// trailer, which is refused, while a leading x is accepted.
const std::string zero(1, '\0');

// The error number `read` throws for `body`; 0 when it reads it.
int refusal(const std::string& body, const std::function<void(const WireRequest&)>& read) {
  WireRequest request;
  // EXPECT, not ASSERT, because gtest's fatal assertions only work in functions returning void; a
  // body that fails to parse still reaches the reader.
  EXPECT_TRUE(request.parse(body.data(), body.size())) << request.error();
  try {
    read(request);
  } catch (const CommandError& failure) {
    // Only CommandError is caught; any other exception escapes and fails the test by itself.
    return failure.number();
  }
  return 0;
}

template <typename Arguments>
std::function<void(const WireRequest&)> reader() {
  // The lambda captures nothing because hosts is at namespace scope; the arguments it reads are
  // discarded, since only a throw matters here.
  return [](const WireRequest& request) { Arguments::read(request, hosts); };
}

}  // namespace

// Each command's keys are read and checked apart from any site.
TEST(CommandArguments, EachCommandsKeysAreCheckedBeforeItActs) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void(const WireRequest&)> read;
    int error;
  } cases[] = {
      {"getver", "cmd=getver&url=/a.html&lock=1", reader<GetverArguments>(), 0},
      {"getver without url", "cmd=getver&lock=0", reader<GetverArguments>(), errMalformed},
      {"getver long message", "cmd=getver&url=/a&msg=" + std::string(4097, 'm'),
       reader<GetverArguments>(), errTooLarge},
      {"getmeta field", "cmd=getmeta&fieldid=x&url=/a", reader<GetmetaArguments>(), errMalformed},
      {"put", "cmd=put&url=/a&fmode=33188&content=x" + zero + "\r\n", reader<PutArguments>(), 0},
      {"put empty", "cmd=put&url=/a&content=" + zero + "\r\n", reader<PutArguments>(), errRefused},
      {"put tag", "cmd=put&url=/a&content=ZV_ERROR:1:x", reader<PutArguments>(), errRefused},
      {"put root", "cmd=put&url=/&content=x", reader<PutArguments>(), errMalformed},
      {"put .git", "cmd=put&url=/.Git/x&content=x", reader<PutArguments>(), errMalformed},
      {"put mode", "cmd=put&url=/a&fmode=-1&content=x", reader<PutArguments>(), errMalformed},
      {"handlelock without lock", "cmd=handlelock&url=/a", reader<HandlelockArguments>(),
       errMalformed},
      {"updatedb", "cmd=updatedb&breaklock=2&url=/a", reader<UpdatedbArguments>(), errMalformed},
      {"remove all", "cmd=remove&url=/a&all=x", reader<RemoveArguments>(), errMalformed},
      {"mv tag", "cmd=mv&url=/a&newurl=/ZV_ERROR:2:b", reader<MoveArguments>(), errMalformed},
      {"mv to root", "cmd=mv&url=/a&newurl=/", reader<MoveArguments>(), errMalformed},
      {"validate kind", "cmd=validate&url=/a&vtype=4", reader<ValidateArguments>(), errRefused},
      {"gettree", "cmd=gettree", reader<TreeArguments>(), 0},
      {"gettree ..", "cmd=gettree&url=/../x", reader<TreeArguments>(), errMalformed},
      {"getvcsdiff", "cmd=getvcsdiff&url=/a.html,1.2", reader<DiffArguments>(), 0},
      {"getvcsdiff no version", "cmd=getvcsdiff&url=/a", reader<DiffArguments>(), errMalformed},
      {"updatestate", "cmd=updatestate", reader<UpdatestateArguments>(), errMalformed},
      {"getstate", "cmd=getstate", reader<GetstateArguments>(), 0},
      {"initdb", "cmd=initdb&svr=&homepgs=a.html", reader<InitdbArguments>(), 0},
      {"initdb homes", "cmd=initdb&homepgs=;", reader<InitdbArguments>(), errMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs through this one line, so the trace is what names the failing case.
    EXPECT_EQ(refusal(c.body, c.read), c.error);
  }
}

TEST(CommandArguments, ReadValuesAreTheCommandsOwn) {
  std::string body = "cmd=getver&url=127.0.0.1:8080/sub/a.html,1.3&lock=1&msg=a\tb";
  WireRequest request;
  ASSERT_TRUE(request.parse(body.data(), body.size()));
  GetverArguments getver = GetverArguments::read(request, hosts);
  EXPECT_EQ(getver.path.relative(), "sub/a.html");
  EXPECT_EQ(getver.version, "1.3");
  EXPECT_TRUE(getver.lock);
  EXPECT_EQ(getver.message, "a b");

  body = "cmd=initdb&svr=&log=no&homepgs=a.html;/b.html";
  ASSERT_TRUE(request.parse(body.data(), body.size()));
  // The empty svr does not appear in the settings; homepgs is stored as "homepages" and each page
  // gains a leading slash, so "a.html" becomes "/a.html".
  InitdbArguments initdb = InitdbArguments::read(request, hosts);
  EXPECT_EQ(initdb.settings, (std::vector<std::pair<std::string, std::string>>{
                                 {"log", "no"}, {"homepages", "/a.html;/b.html"}}));
}

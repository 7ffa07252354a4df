/*
 * Tests WireRequest, which parses a command body: '&'-separated key=value pairs led by cmd,
 * optionally ending in a content value that runs to the end. The first test runs each ZVclient
 * operation through CapturingClient, which records the URL and body instead of sending them. It
 * then parses the first recorded body and checks the pairs in order, the content flag and the
 * content bytes. The later tests feed hand-written bodies to show the accepted splitting rules and
 * the refused shapes, and check that each parse starts from clean state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/ZVclient.h"
#include "server/commands/WireRequest.h"
#include "tests/support/TempDir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
// A one-byte string holding NUL; a literal "\0" would end a C string, so NULs are added by
// concatenation to check that bytes after them survive.
const std::string zero(1, '\0');
// The marker and server URL that open the checked-out page below; that case expects put to send
// the page without this prefix.
const std::string marker =
    std::string(ZVwire::markerOpening) + "http://srv/" + ZVwire::markerClosing;

// A client whose request engine keeps each body exactly as the operation
// built it, instead of sending it.
class CapturingClient : public ZVclient {
 public:
  // Records the URL and exactly bodyLen body bytes, so embedded NULs are kept, and returns 0 so
  // the operation reports success; a null body is stored as an empty string and the other
  // arguments are ignored.
  int processUrl(char* url, char* body, unsigned bodyLen, char*, int, char*) override {
    urls.push_back(url);
    bodies.emplace_back(body != nullptr ? std::string(body, bodyLen) : std::string());
    return 0;
  }
  // One entry per processUrl call in both vectors, which grow in step; the test reads only the
  // first.
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
};

// Copies the parsed pairs in the order pairs() yields them, so EXPECT_EQ checks keys, values and
// their order against a case's list at once.
Pairs pairsOf(const WireRequest& request) {
  Pairs pairs;
  for (const auto& [key, value] : request.pairs()) pairs.emplace_back(key, value);
  return pairs;
}

// One client operation and what its first request must parse to: script must occur in the URL,
// pairs lists the keys in body order, and hasContent and content describe a trailing content
// value.
struct ClientCase {
  const char* name;
  // Gets the configured client and the work directory path; the returned status must be 0.
  std::function<int(CapturingClient&, const std::string& work)> operation;
  const char* script;
  Pairs pairs;
  bool hasContent;
  std::string content;
};

}  // namespace

// Every command body the library builds, parsed back into the keys it meant.
TEST(WireRequest, ReadsEveryBodyTheClientBuilds) {
  // A fresh directory per run, so the files written below start with exactly these bytes.
  TempDir work("zv-wire");
  ASSERT_TRUE(work.made());
  std::string plain = work.file("plain.txt");
  std::string tricky = work.file("tricky.gif");
  std::string page = work.file("page.html");
  ASSERT_TRUE(writeFile(plain, "abc"));
  // '&', "content=", CRLF and a NUL inside the file would split the body if the content value were
  // read like the others; the case expects them back byte for byte.
  ASSERT_TRUE(writeFile(tricky, "a&content=b\r\n" + zero + "c=d&e\r\n"));
  ASSERT_TRUE(writeFile(page, marker + "<p>x</p>\n"));
  // Fixes the mode so the put cases can expect one fmode value: 33188 is 0100644 octal, a regular
  // file with permissions 0644.
  for (const std::string& file : {plain, tricky, page}) ASSERT_EQ(chmod(file.c_str(), 0644), 0);

  const std::vector<ClientCase> cases = {
      {"init",
       [](CapturingClient& c, const std::string& w) {
         // Only cmd and usr reach the body; usr comes from the "u1" that the loop passes to set as
         // well.
         return c.init("demo", "srv", "/", "u1", w.c_str(), nullptr, nullptr);
       },
       ZVwire::documentScript,
       {{"cmd", "init"}, {"usr", "u1"}},
       false,
       ""},
      {"get with every option",
       [](CapturingClient& c, const std::string& w) {
         // The ",1.3" suffix becomes a separate version key, lock is sent as 1, and in msg each
         // '=' and '&' turns into a space, so " & " becomes three spaces.
         return c.get("/d/a.html,1.3", (w + "/a.html").c_str(), nullptr, "fix=now & later", 1, 0);
       },
       ZVwire::documentScript,
       {{"cmd", "getver"},
        {"url", "/d/a.html"},
        {"lock", "1"},
        {"version", "1.3"},
        {"usr", "u1"},
        {"msg", "fix now   later"}},
       false,
       ""},
      {"get plain",
       [](CapturingClient& c, const std::string& w) {
         // A relative path gains a leading '/', a path with no comma suffix gives no version key,
         // and lock is sent even as 0.
         return c.get("d/b.gif", (w + "/b.gif").c_str(), nullptr, nullptr, 0, 0);
       },
       ZVwire::documentScript,
       {{"cmd", "getver"}, {"url", "/d/b.gif"}, {"lock", "0"}, {"usr", "u1"}},
       false,
       ""},
      {"getMetaData",
       [](CapturingClient& c, const std::string&) { return c.getMetaData("/a.html", 310); },
       ZVwire::documentScript,
       {{"cmd", "getmeta"}, {"fieldid", "310"}, {"url", "/a.html"}},
       false,
       ""},
      {"put",
       [&](CapturingClient& c, const std::string&) {
         // The leading "srv" is dropped from the url, "m=1" becomes "m 1", and the file's bytes
         // follow as content after fmode.
         return c.put("srv/a.txt", plain.c_str(), "m=1");
       },
       ZVwire::documentScript,
       {{"cmd", "put"}, {"url", "/a.txt"}, {"usr", "u1"}, {"msg", "m 1"}, {"fmode", "33188"}},
       true,
       "abc"},
      {"put of bytes that look like the grammar",
       [&](CapturingClient& c, const std::string&) {
         // A null message leaves out the msg key; the content must equal the tricky file exactly.
         return c.put("/t.gif", tricky.c_str(), nullptr);
       },
       ZVwire::documentScript,
       {{"cmd", "put"}, {"url", "/t.gif"}, {"usr", "u1"}, {"fmode", "33188"}},
       true,
       "a&content=b\r\n" + zero + "c=d&e\r\n"},
      {"put of a checked-out page",
       [&](CapturingClient& c, const std::string&) { return c.put("/p.html", page.c_str(), ""); },
       ZVwire::documentScript,
       {{"cmd", "put"}, {"url", "/p.html"}, {"usr", "u1"}, {"fmode", "33188"}},
       true,
       "<p>x</p>\n"},
      {"handlelock",
       [](CapturingClient& c, const std::string&) { return c.handlelock("srv/a.html,1.2", 7); },
       ZVwire::documentScript,
       {{"cmd", "handlelock"}, {"url", "/a.html,1.2"}, {"lock", "1"}, {"usr", "u1"}},
       false,
       ""},
      {"breaklock",
       [](CapturingClient& c, const std::string&) { return c.breaklock("srv/a.html"); },
       ZVwire::databaseScript,
       {{"cmd", "updatedb"}, {"breaklock", "1"}, {"url", "srv/a.html"}, {"usr", "u1"}},
       false,
       ""},
      {"remove",
       [](CapturingClient& c, const std::string&) { return c.remove("/a.html", -2); },
       ZVwire::documentScript,
       {{"cmd", "remove"}, {"url", "/a.html"}, {"usr", "u1"}, {"all", "-2"}},
       false,
       ""},
      {"rename",
       [](CapturingClient& c, const std::string&) { return c.rename("srv/a.html", "/b.html"); },
       ZVwire::documentScript,
       {{"cmd", "rename"}, {"url", "/a.html"}, {"newurl", "/b.html"}},
       false,
       ""},
      {"mv copying",
       [](CapturingClient& c, const std::string&) {
         // A nonzero third argument sends cmd copy; unlike rename, mv passes both paths through
         // unchanged, scheme and server name included.
         return c.mv("http://srv/a.html", "srv/d/a.html", 1);
       },
       ZVwire::documentScript,
       {{"cmd", "copy"}, {"url", "http://srv/a.html"}, {"newurl", "srv/d/a.html"}, {"usr", "u1"}},
       false,
       ""},
      {"mv moving",
       [](CapturingClient& c, const std::string&) { return c.mv("/a.html", "/b.html", 0); },
       ZVwire::documentScript,
       {{"cmd", "mv"}, {"url", "/a.html"}, {"newurl", "/b.html"}, {"usr", "u1"}},
       false,
       ""},
      {"validate the site's copy",
       [](CapturingClient& c, const std::string&) { return c.validate("/a.html", nullptr, 2); },
       ZVwire::documentScript,
       {{"cmd", "validate"}, {"url", "/a.html"}, {"vtype", "2"}},
       false,
       ""},
      {"validate a local file",
       [&](CapturingClient& c, const std::string&) {
         // Passing a local file sends its bytes as content; with nullptr, as in the case above, no
         // content key is sent.
         return c.validate("/a.html", plain.c_str(), -1);
       },
       ZVwire::documentScript,
       {{"cmd", "validate"}, {"url", "/a.html"}, {"vtype", "-1"}},
       true,
       "abc"},
      {"getTreeData of the site",
       [](CapturingClient& c, const std::string&) { return c.getTreeData(nullptr); },
       ZVwire::documentScript,
       {{"cmd", "gettree"}},
       false,
       ""},
      {"getTreeData of a folder",
       [](CapturingClient& c, const std::string&) { return c.getTreeData("/docs"); },
       ZVwire::documentScript,
       {{"cmd", "gettree"}, {"url", "/docs"}},
       false,
       ""},
      {"getHyperTreeData",
       [](CapturingClient& c, const std::string&) { return c.getHyperTreeData("/docs"); },
       ZVwire::documentScript,
       {{"cmd", "gethtree"}, {"url", "/docs"}},
       false,
       ""},
      {"getLogData",
       [](CapturingClient& c, const std::string&) { return c.getLogData("srv/a.html,1.2"); },
       ZVwire::documentScript,
       {{"cmd", "getvcslog"}, {"url", "srv/a.html,1.2"}},
       false,
       ""},
      {"getDiffData",
       [](CapturingClient& c, const std::string&) { return c.getDiffData("/x,y/a.html,1.2"); },
       ZVwire::documentScript,
       {{"cmd", "getvcsdiff"}, {"url", "/x,y/a.html"}, {"version", "1.2"}},
       false,
       ""},
      {"updateState",
       [](CapturingClient& c, const std::string&) { return c.updateState(1); },
       ZVwire::documentScript,
       {{"cmd", "updatestate"}, {"bgettree", "1"}},
       false,
       ""},
      {"getState",
       [](CapturingClient& c, const std::string&) { return c.getState(-1); },
       ZVwire::documentScript,
       {{"cmd", "getstate"}, {"bupdatestate", "-1"}},
       false,
       ""},
      {"initDB with some keys",
       [](CapturingClient& c, const std::string&) {
         // Null or empty arguments for usr, dirskip and email leave those keys out, while mode is
         // sent even as 0; the "/" argument appears in no key.
         return c.initDB("w1", "srv", "/", 1, "yes", "", "/index.html", nullptr, "", 0);
       },
       ZVwire::databaseScript,
       {{"cmd", "initdb"},
        {"svr", "w1"},
        {"zvsvr", "srv"},
        {"vcs", "1"},
        {"mode", "0"},
        {"log", "yes"},
        {"homepgs", "/index.html"}},
       false,
       ""},
      {"initDB with every key",
       [](CapturingClient& c, const std::string&) {
         // With every argument given, all ten keys appear in the order the expected list shows.
         return c.initDB("w1", "srv", "/", -1, "no", "/tmp", "/a.html;/b.html", "u9", "u9@x", 2);
       },
       ZVwire::databaseScript,
       {{"cmd", "initdb"},
        {"svr", "w1"},
        {"zvsvr", "srv"},
        {"vcs", "-1"},
        {"mode", "2"},
        {"usr", "u9"},
        {"log", "no"},
        {"dirskip", "/tmp"},
        {"homepgs", "/a.html;/b.html"},
        {"email", "u9@x"}},
       false,
       ""},
  };

  // Each case gets a fresh client, so the body read is always the one this operation produced.
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingClient client;
    // Server "srv", root "/" and user "u1" are the values the expected url and usr keys are built
    // from.
    client.set("srv", "/", "u1", work.path().c_str(), nullptr, nullptr);
    ASSERT_EQ(c.operation(client, work.path()), 0);
    // Asserted first because front() on an empty vector would be undefined.
    ASSERT_FALSE(client.bodies.empty());
    const std::string& body = client.bodies.front();
    // The script name tells document commands from database commands such as breaklock and initDB.
    EXPECT_NE(client.urls.front().find(c.script), std::string::npos);
    WireRequest request;
    ASSERT_TRUE(request.parse(body.data(), body.size())) << request.error();
    EXPECT_EQ(pairsOf(request), c.pairs);
    EXPECT_EQ(request.hasContent(), c.hasContent);
    // content() is converted to std::string so NUL bytes inside it are compared too.
    EXPECT_EQ(std::string(request.content()), c.content);
  }
}

// Per the rows: only '&' ends a value and only the first '=' splits one; %41 and '+' stay
// undecoded; a value keeps a NUL; one CRLF at the very end is dropped, but a CRLF before '&' stays
// in the value ("c\r\n&d=e" gives "c\r\n"). Before &content= it is dropped ("1\r\n" gives "1").
// content takes everything after it, '&' and '=' included, losing one trailing NUL plus CRLF:
// "\0\0\r\n" leaves one NUL.
TEST(WireRequest, SplitsAtAmpersandAndFirstEqualsAndKeepsValuesRaw) {
  struct Case {
    std::string body;
    Pairs pairs;
    bool hasContent;
    std::string content;
  } cases[] = {
      {"cmd=a", {{"cmd", "a"}}, false, ""},
      {"cmd=a\r\n", {{"cmd", "a"}}, false, ""},
      {"cmd=a&b=c=d", {{"cmd", "a"}, {"b", "c=d"}}, false, ""},
      {"cmd=a&b=%41+x", {{"cmd", "a"}, {"b", "%41+x"}}, false, ""},
      {"cmd=a&b=\r\n", {{"cmd", "a"}, {"b", ""}}, false, ""},
      {"cmd=a&b=c\r\n\r\n", {{"cmd", "a"}, {"b", "c\r\n"}}, false, ""},
      {"cmd=a&b=c\r\n&d=e", {{"cmd", "a"}, {"b", "c\r\n"}, {"d", "e"}}, false, ""},
      {"cmd=a&b=x" + zero + "y", {{"cmd", "a"}, {"b", "x" + zero + "y"}}, false, ""},
      {"cmd=a&b=1\r\n&content=xy" + zero + "\r\n", {{"cmd", "a"}, {"b", "1"}}, true, "xy"},
      {"cmd=a&content=", {{"cmd", "a"}}, true, ""},
      {"cmd=a&content=" + zero + "\r\n", {{"cmd", "a"}}, true, ""},
      {"cmd=a&content=x&y=z", {{"cmd", "a"}}, true, "x&y=z"},
      {"cmd=a&content=" + zero + zero + "\r\n", {{"cmd", "a"}}, true, zero},
      {"cmd=a&content=x\r\n\r\n", {{"cmd", "a"}}, true, "x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WireRequest request;
    ASSERT_TRUE(request.parse(c.body.data(), c.body.size())) << request.error();
    // Every row names command "a", so a parse that lost or misread cmd fails here.
    EXPECT_EQ(request.command(), "a");
    EXPECT_EQ(pairsOf(request), c.pairs);
    EXPECT_EQ(request.hasContent(), c.hasContent);
    EXPECT_EQ(std::string(request.content()), c.content);
  }
}

// The refused shapes: empty body, no '=', an empty cmd, a first key that is not cmd, an empty key,
// uppercase or a space in a key, an over-long key, a repeated key including cmd, uppercase or a
// digit in the command, a CRLF ending cmd before another pair, and too many keys.
TEST(WireRequest, RefusesBodiesOutsideTheGrammar) {
  std::string manyKeys = "cmd=a";
  // cmd plus maxKeys further keys, maxKeys + 1 in all, which must be refused.
  for (size_t i = 0; i < WireRequest::maxKeys; ++i) manyKeys += "&k" + std::to_string(i) + "=v";
  const std::string cases[] = {
      "",
      "cmd",
      "cmd=",
      "url=/a&cmd=get",
      "content=x",
      "cmd=get&url",
      "cmd=get&",
      "cmd=get&&url=1",
      "cmd=get&=1",
      "cmd=get&Url=1",
      "cmd=get&u rl=1",
      "cmd=get&" + std::string(WireRequest::maxKeyLength + 1, 'k') + "=1",
      "cmd=get&url=1&url=2",
      "cmd=get&cmd=put",
      "cmd=Get",
      "cmd=get\r\n&url=1",
      "cmd=get1",
      manyKeys,
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    WireRequest request;
    // A refusal must leave no partial result: an error text, ok() false, no command and no pairs.
    EXPECT_FALSE(request.parse(body.data(), body.size()));
    EXPECT_FALSE(request.error().empty());
    EXPECT_FALSE(request.ok());
    EXPECT_EQ(request.command(), "");
    EXPECT_TRUE(request.pairs().empty());
  }
}

// A refused parse's error must be cleared by the next successful parse, and a later refusal must
// drop the pairs that success left.
TEST(WireRequest, AFailureDoesNotOutliveTheNextParse) {
  WireRequest request;
  EXPECT_FALSE(request.parse("cmd", 3));
  EXPECT_TRUE(request.parse("cmd=init", 8));
  EXPECT_TRUE(request.error().empty());
  EXPECT_EQ(request.command(), "init");
  // A null pointer with zero length is refused; has("cmd") being false shows the pairs from
  // "cmd=init" are gone.
  EXPECT_FALSE(request.parse(nullptr, 0));
  EXPECT_FALSE(request.has("cmd"));
}

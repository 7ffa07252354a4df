#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "tests/client/ZVcoreTestSupport.h"

namespace {

static_assert(!std::is_copy_constructible_v<ZVclient>, "a client owns raw texts and a connection");
static_assert(!std::is_copy_assignable_v<ZVclient>, "a client owns raw texts and a connection");
static_assert(std::has_virtual_destructor_v<ZVclient>, "clients are meant to be derived from");

TEST(ZVclient, StartsUnconfigured) {
  CoreTestClient c;
  EXPECT_STREQ(c.className(), "ZVclient");
  for (char* text : {c.siteName, c.serverHost, c.cgiSuffix, c.workDir, c.authHeader, c.userName,
                     c.homePages, c.errorText})
    EXPECT_EQ(text, nullptr);
  EXPECT_STREQ(c.urlBuffer, "");
  EXPECT_EQ(c.errorNumber, 0);
  EXPECT_EQ(c.cancelled, 0);
  EXPECT_EQ(c.statusCode(), 0);
  EXPECT_EQ(c.replyBody().length(), 0u);
  EXPECT_STREQ(c.siteBaseUrl(), "");
  EXPECT_EQ(c.siteInitLine1(), 0);
  EXPECT_STREQ(c.siteInitLine2(), "");
  EXPECT_STREQ(c.siteInitLine3(), "");
  EXPECT_STREQ(c.siteHomePages(), "");
  EXPECT_STREQ(c.errorMessage(), "");
  EXPECT_STREQ(c.transportFailure(), "");
  EXPECT_NE(c.transport, nullptr);
}

TEST(ZVclient, SetStoresTrimmedCopies) {
  CoreTestClient c;
  char host[] = "srv/";
  EXPECT_EQ(c.set(host, "/cgi/", "u1", "/tmp/w/", nullptr, nullptr), 0);
  host[0] = 'X';
  EXPECT_STREQ(c.serverHost, "srv");
  EXPECT_STREQ(c.cgiSuffix, "/cgi/");
  EXPECT_STREQ(c.userName, "u1");
  EXPECT_STREQ(c.workDir, "/tmp/w");

  c.set("srv//", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(c.serverHost, "srv/");
}

TEST(ZVclient, SetKeepsWhatIsNotGivenButAlwaysReplacesTheSuffix) {
  struct Case {
    const char* server;
    const char* suffix;
    const char* user;
    const char* dir;
    const char* wantServer;
    const char* wantSuffix;
    const char* wantUser;
    const char* wantDir;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "old", "/", "olduser", "/olddir"},
      {"", "", "", "", "old", "/", "olduser", "/olddir"},
      {"new", "?x", "nu", "/nd", "new", "?x", "nu", "/nd"},
      {"/", "/", "n", "/", "", "/", "n", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(textOf(k.server) + " " + textOf(k.suffix) + " " + textOf(k.user) + " " +
                 textOf(k.dir));
    CoreTestClient c;
    c.set("old", "/sfx/", "olduser", "/olddir", nullptr, nullptr);
    c.set(k.server, k.suffix, k.user, k.dir, nullptr, nullptr);
    EXPECT_STREQ(c.serverHost, k.wantServer);
    EXPECT_STREQ(c.cgiSuffix, k.wantSuffix);
    EXPECT_STREQ(c.userName, k.wantUser);
    EXPECT_STREQ(c.workDir, k.wantDir);
  }
}

TEST(ZVclient, SetAuthNeedsUserAndPassword) {
  CoreTestClient c;
  EXPECT_EQ(c.setAuth("u", "p"), 0);
  EXPECT_STREQ(c.authHeader, "Basic dTpw");
  EXPECT_EQ(c.setAuth("v", ""), 0);
  EXPECT_EQ(c.setAuth("v", nullptr), 0);
  EXPECT_EQ(c.setAuth("", "q"), 0);
  EXPECT_STREQ(c.authHeader, "Basic dTpw");
  c.set(nullptr, nullptr, nullptr, nullptr, "Aladdin", "open sesame");
  EXPECT_STREQ(c.authHeader, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(ZVclient, DeletingThroughTheBaseRunsTheDerivedDestructor) {
  struct Derived : ZVclient {
    explicit Derived(bool& gone) : gone(gone) {}
    ~Derived() override { gone = true; }
    bool& gone;
  };
  bool gone = false;
  ZVclient* c = new Derived(gone);
  delete c;
  EXPECT_TRUE(gone);
}

TEST(ZVclient, ManyClientsLiveSideBySide) {
  CoreTestClient a;
  {
    CoreTestClient b;
    b.set("b", nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  a.set("a", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(a.serverHost, "a");
}

TEST(ZVclient, ScriptUrlsComeFromHostAndSuffix) {
  CoreTestClient c;
  c.set("srv:81", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.formatSiteUrl(), 0);
  EXPECT_STREQ(c.urlBuffer, "http://srv:81/cgi-bin/zelvion.cgi/");
  EXPECT_EQ(c.formatDatabaseUrl("db", "?a=b"), 0);
  EXPECT_STREQ(c.urlBuffer, "http://db/cgi-bin/zvdbf.cgi?a=b");
  EXPECT_EQ(c.formatDatabaseUrl("db", nullptr), 0);
  EXPECT_STREQ(c.urlBuffer, "http://db/cgi-bin/zvdbf.cgi");
  EXPECT_EQ(c.errorNumber, 0);
}

// The buffer holds 1023 characters: host and suffix may take 996 of them with
// the document script and 998 with the database script.
TEST(ZVclient, AUrlThatDoesNotFitFailsWith206) {
  struct Case {
    bool site;
    size_t hostLength;
    int result;
  };
  const Case cases[] = {{true, 995, 0}, {true, 996, -1}, {false, 997, 0}, {false, 998, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.hostLength) + (k.site ? " site" : " database"));
    CoreTestClient c;
    std::string host(k.hostLength, 'h');
    c.set(host.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    int result = k.site ? c.formatSiteUrl() : c.formatDatabaseUrl(host.c_str(), "/");
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(c.errorNumber, k.result == 0 ? 0 : 206);
    EXPECT_EQ(std::string(c.urlBuffer).size(), k.result == 0 ? 1023u : 0u);
  }
}

TEST(ZVclient, UserKeyOnlyWithAUserName) {
  CoreTestClient c;
  OkStr body("cmd=x");
  c.appendUserKey(body);
  EXPECT_STREQ(body, "cmd=x");
  c.set(nullptr, nullptr, "u1", nullptr, nullptr, nullptr);
  c.appendUserKey(body);
  EXPECT_STREQ(body, "cmd=x&usr=u1");
}

}  // namespace

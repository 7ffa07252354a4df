/*
 * Tests the ZVclient base class: its copy and destructor traits, what a new client reports, how
 * set, setAuth and the URL formatters store and limit their texts, and which error numbers
 * unreachable or unusable servers produce. It also checks that clients keep separate state and
 * that a subclass overriding processUrl receives every operation with its command. CoreTestClient
 * is used where fields such as serverHost, workDir and urlBuffer are read directly, and
 * LoopbackServer supplies a real peer where a connection is needed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace {

// Copying is refused at compile time, so two clients can never share and both release the same
// texts and connection.
static_assert(!std::is_copy_constructible_v<ZVclient>, "a client owns raw texts and a connection");
static_assert(!std::is_copy_assignable_v<ZVclient>, "a client owns raw texts and a connection");
// The virtual destructor lets deleting through a ZVclient pointer run the derived destructor,
// which the connection test relies on.
static_assert(std::has_virtual_destructor_v<ZVclient>, "clients are meant to be derived from");

// A new client has nothing to report, and without a server nowhere to send a
// request: an operation fails to connect, and init refuses to start.
TEST(ZVclient, ANewClientReportsNothingAndCannotReachAServer) {
  ZVclient c;
  EXPECT_STREQ(c.className(), "ZVclient");
  char untouched[] = "untouched";
  char* text = untouched;
  // With nothing pending ZVerrno returns 0 and leaves the caller's pointer untouched.
  EXPECT_EQ(c.ZVerrno(&text), 0);
  EXPECT_EQ(text, untouched);
  EXPECT_EQ(c.statusCode(), 0);
  EXPECT_EQ(c.replyBody().length(), 0u);
  for (const char* value : {c.siteBaseUrl(), c.siteInitLine2(), c.siteInitLine3(),
                            c.siteHomePages(), c.errorMessage(), c.transportFailure()}) {
    EXPECT_STREQ(value, "");
  }
  EXPECT_EQ(c.siteInitLine1(), 0);

  // Without a server, getTreeData fails with 109, the status code follows it and the transport
  // gives a failure text.
  EXPECT_EQ(c.getTreeData(nullptr), -1);
  EXPECT_EQ(c.ZVerrno(nullptr), 109);
  EXPECT_EQ(c.statusCode(), 109);
  EXPECT_STRNE(c.transportFailure(), "");
  // init with no host fails with 206.
  EXPECT_EQ(c.init("site", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(c.ZVerrno(nullptr), 206);
}

// What a program sees when the server cannot be reached: nobody listening on
// the port shows only when the request goes out (112, and the transport names
// the refused connect); an address the transport cannot use at all is 109.
TEST(ZVclient, AnUnreachableServerIs112AndAnUnusableAddress109) {
  // unusedPort gives a port nobody listens on, so the connect is refused. Port 99999 is out of
  // range, and a space makes the authority unusable.
  std::string closedPort = "127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  struct Case {
    std::string host;
    int errorNumber;
    const char* failure;
  };
  const Case cases[] = {
      {closedPort, ZVerrSend, "Connection refused"},
      {"127.0.0.1:99999", ZVerrConnect, "port"},
      {"127.0.0.1:80 80", ZVerrConnect, "bad URL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    ZVclient c;
    c.setTransferPause(0);
    EXPECT_EQ(c.init("site", k.host.c_str(), "/", "alice", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(c.ZVerrno(nullptr), k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.errorNumber);
    EXPECT_NE(std::string(c.transportFailure()).find(k.failure), std::string::npos)
        << c.transportFailure();
    // A later operation on the same client fails with the same number.
    EXPECT_EQ(c.getLogData("/index.html"), -1);
    EXPECT_EQ(c.ZVerrno(nullptr), k.errorNumber);
  }
}

TEST(ZVclient, SetStoresTrimmedCopies) {
  CoreTestClient c;
  char host[] = "srv/";
  // The host and directory lose one trailing slash and the suffix keeps its own. Changing the
  // caller's array afterwards does not reach the stored copy.
  EXPECT_EQ(c.set(host, "/cgi/", "u1", "/tmp/w/", nullptr, nullptr), 0);
  host[0] = 'X';
  EXPECT_STREQ(c.serverHost, "srv");
  EXPECT_STREQ(c.cgiSuffix, "/cgi/");
  EXPECT_STREQ(c.userName, "u1");
  EXPECT_STREQ(c.workDir, "/tmp/w");

  // Only one trailing slash is trimmed: "srv//" becomes "srv/".
  c.set("srv//", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(c.serverHost, "srv/");
}

// A null or empty server, user or directory keeps the earlier value, while a null or empty suffix
// resets it to "/". A lone "/" as server or directory trims to an empty text.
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

// A header is stored only when both user and password are non-empty; otherwise the call still
// returns 0 and the earlier header stays. set's last two arguments go the same way.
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

// An exchange can outlive its request (a transport error text leaves it open);
// destroying the client, through the base class too, closes it.
TEST(ZVclient, DestroyingAClientClosesItsConnection) {
  LoopbackServer server;
  // The server sends an unusable reply head and then keeps the connection open, so the failed
  // request leaves the connection standing.
  server.replyAlways(LoopbackReply().send("garbage\r\n\r\n").hang());
  size_t before = openDescriptors();
  ZVclient* c = new CoreTestClient;
  c->set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->getTreeData(nullptr), -1);
  // 114 is what this garbage reply produces.
  EXPECT_EQ(c->ZVerrno(nullptr), 114);
  EXPECT_GT(openDescriptors(), before);
  delete c;
  // Waits until the server has seen the close before counting descriptors again.
  ASSERT_TRUE(server.waitForIdle());
  EXPECT_EQ(openDescriptors(), before);
}

// Clients share nothing: each keeps its own settings, credentials and reply,
// and destroying one leaves the others working.
TEST(ZVclient, ManyClientsLiveSideBySide) {
  // Three servers each answer with their own text, and each client has its own user, so any shared
  // state would show up as a wrong reply or header.
  const int count = 3;
  LoopbackServer servers[count];
  std::vector<std::unique_ptr<CoreTestClient>> clients;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    servers[i].replyAlways(LoopbackReply::ok("reply " + name));
    clients.push_back(std::make_unique<CoreTestClient>());
    clients[i]->set(servers[i].authority().c_str(), nullptr, nullptr, nullptr,
                    ("user" + name).c_str(), "pw");
  }
  auto allAnswer = [&] {
    for (int i = 0; i < count; ++i) {
      if (clients[i] == nullptr) continue;
      SCOPED_TRACE(i);
      EXPECT_EQ(clients[i]->getTreeData(nullptr), 0);
      EXPECT_EQ(clients[i]->replyText(), "reply " + std::to_string(i));
    }
  };
  allAnswer();
  // Destroying client 1 leaves its server with one request and the others with two.
  clients[1].reset();
  allAnswer();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    std::vector<LoopbackRequest> requests = servers[i].requests();
    ASSERT_EQ(requests.size(), i == 1 ? 1u : 2u);
    // HytBasicAuth returns an array the caller releases with delete[].
    char* expected = HytBasicAuth(("user" + std::to_string(i)).c_str(), "pw");
    for (const LoopbackRequest& request : requests) {
      EXPECT_EQ(request.header("Authorization"), expected);
    }
    delete[] expected;
  }
}

// A client written against processUrl's declared parameter types replaces the
// engine: every operation reaches it, with its command and, for a check-out,
// its local file.
class OwnEngineClient : public ZVclient {
 public:
  // Records the body, local path and prefix of each call and answers "ok" without any network use.
  int processUrl(char* url, char* body, unsigned bodyLen, char* localPath, int statusOnly,
                 char* prefix) override {
    EXPECT_EQ(statusOnly, 0);
    EXPECT_NE(url, nullptr);
    commands.push_back(std::string(body, bodyLen));
    lastLocalPath = localPath != nullptr ? localPath : "";
    lastPrefix = prefix != nullptr ? prefix : "";
    reply = "ok";
    return 0;
  }
  std::vector<std::string> commands;
  std::string lastLocalPath;
  std::string lastPrefix;
};

// Each operation's body must start with its command: breaklock sends updatedb and mv with 1 sends
// copy. Only get passes a local path, the work directory plus the site path.
TEST(ZVclient, ADerivedProcessUrlWithTheDeclaredTypesServesEveryOperation) {
  TempDir work("zvclient");
  ASSERT_TRUE(work.made());
  const std::string local = work.file("local.html");
  ASSERT_TRUE(writeFile(local, "<p>x</p>"));
  OwnEngineClient c;
  ZVclient& base = c;
  base.set("srv", nullptr, nullptr, work.path().c_str(), nullptr, nullptr);
  const struct {
    const char* command;
    std::function<int()> operation;
  } cases[] = {
      {"cmd=init",
       [&] { return base.init("site", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"cmd=getver", [&] { return base.get("/d/a.gif", nullptr, nullptr, nullptr, 0, 0); }},
      {"cmd=put", [&] { return base.put("/a.html", local.c_str(), nullptr); }},
      {"cmd=handlelock", [&] { return base.handlelock("/a.html", 1); }},
      {"cmd=updatedb", [&] { return base.breaklock("/a.html"); }},
      {"cmd=remove", [&] { return base.remove("/a.html", 0); }},
      {"cmd=rename", [&] { return base.rename("/a.html", "/b.html"); }},
      {"cmd=copy", [&] { return base.mv("/a.html", "/b.html", 1); }},
      {"cmd=validate", [&] { return base.validate("/a.html", local.c_str(), 1); }},
      {"cmd=getmeta", [&] { return base.getMetaData("/a.html", 310); }},
      {"cmd=gettree", [&] { return base.getTreeData(nullptr); }},
      {"cmd=gethtree", [&] { return base.getHyperTreeData(nullptr); }},
      {"cmd=getvcslog", [&] { return base.getLogData("/a.html"); }},
      {"cmd=getvcsdiff", [&] { return base.getDiffData("/a.html,1.2"); }},
      {"cmd=updatestate", [&] { return base.updateState(1); }},
      {"cmd=getstate", [&] { return base.getState(1); }},
      {"cmd=initdb",
       [&] {
         return base.initDB("w", "srv", "/", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    size_t before = c.commands.size();
    EXPECT_EQ(k.operation(), 0);
    ASSERT_EQ(c.commands.size(), before + 1);
    const std::string& command = c.commands.back();
    // The command is the body up to its first '&' or carriage return.
    EXPECT_EQ(command.substr(0, command.find_first_of("&\r")), k.command);
    if (std::string(k.command) == "cmd=getver") {
      EXPECT_EQ(c.lastLocalPath, work.path() + "/d/a.gif");
    }
  }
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

// With no user name, appendUserKey leaves the body unchanged; once one is set, it appends "&usr="
// and the name.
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

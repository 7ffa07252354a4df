#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "server/base/UserName.h"
#include "server/commands/ServerErrors.h"
#include "server/commands/SiteCommands.h"
#include "server/html/HtmlCheck.h"
#include "server/html/HtmlLinks.h"
#include "server/html/ParseSlot.h"
#include "server/store/SiteSettings.h"
#include "server/store/SiteTime.h"
#include "server/store/PgStore.h"
#include "tests/server/SiteFixture.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"

namespace {


// A site made fresh for each test, and its commands run straight from
// request bodies, at a moment the test sets.
class SiteCommandsTest : public SiteFixture {
 protected:
  SiteCommandsTest() : SiteFixture("zv-commands") {}

  std::string run(const std::string& body, Script script = Script::document) {
    ScriptReply reply = runReply(body, script);
    EXPECT_FALSE(reply.body.empty()) << body;
    return reply.body;
  }

  std::string put(const std::string& url, const std::string& content,
                  const std::string& user = "u1", const std::string& message = "",
                  const std::string& mode = "33188") {
    return run("cmd=put&url=" + url + "&usr=" + user + "&msg=" + message + "&fmode=" + mode +
               "&content=" + content + zero + "\r\n");
  }

  // What the site serves at `path`: the file in docs/ of the embedded site,
  // the head's bytes of a store that serves its pages itself.
  std::string live(const std::string& path) {
    if (store == nullptr) return readFile(tmp.file("site/docs/" + path));
    std::optional<SiteStore::Version> head = store->head(path);
    return head ? store->blob(head->blob) : "";
  }

  // A site setting, read or set behind the commands' back.
  std::string setting(const std::string& name) {
    EmbeddedStore embedded(site);
    return (store != nullptr ? *store : embedded).setting(name);
  }
  void setSetting(const std::string& name, const std::string& value) {
    EmbeddedStore embedded(site);
    SiteStore& target = store != nullptr ? *store : embedded;
    SiteStore::Writer writer(target);
    target.setSetting(name, value);
    writer.commit();
  }

  // Runs `sql` on the site's database behind the store's back.
  void alter(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tmp.file("site/.zv/site.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  static std::string error(int number) { return "ZV_ERROR:" + std::to_string(number) + ":"; }

  static bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
  }

};

// The tests that speak to the site only through its commands, run on both
// stores: the embedded one and a site kept in PostgreSQL (a database of the
// binary's one private cluster each).
class SiteCommandsOnStores : public SiteCommandsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SiteCommandsTest::SetUp();
    if (!GetParam()) return;
    PostgresCluster& cluster = PostgresCluster::shared();
    if (!cluster.available())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
    static int databases = 0;
    std::string name = "commands" + std::to_string(++databases);
    std::string why;
    ASSERT_TRUE(cluster.start(why) && cluster.createDatabase(name, why)) << why;
    ASSERT_TRUE(PgStore::create(tmp.file("pg"), cluster.connectionString(name), "demo", "zvsite",
                                why))
        << why;
    postgres = openSiteStore(tmp.file("pg"), why);
    ASSERT_TRUE(postgres) << why;
    store = postgres.get();
  }

  std::unique_ptr<SiteStore> postgres;
};

#define EXPECT_ERROR(reply, number) EXPECT_TRUE(startsWith(reply, error(number))) << (reply)

}  // namespace

TEST_P(SiteCommandsOnStores, InitNamesTheSiteAndItsHomePages) {
  context.basePath = "/marketing/";
  EXPECT_EQ(run("cmd=init&usr=u1\r\n"),
            "http://127.0.0.1:8080/marketing\n1\nzvsite " ZVSITE_VERSION "\ndemo\n/index.html\n");
}

TEST_P(SiteCommandsOnStores, CheckInsNumberVersionsAndCreateFolders) {
  EXPECT_EQ(put("/sub/deep/a.html", "<p>one</p>", "u1", "first"), "1.1\n");
  EXPECT_EQ(live("sub/deep/a.html"), "<p>one</p>");
  context.now += 60;
  EXPECT_EQ(put("sub/deep/a.html", "<p>two</p>", "u2", "second"), "1.2\n");
  EXPECT_EQ(live("sub/deep/a.html"), "<p>two</p>");
  EXPECT_EQ(run("cmd=getvcslog&url=/sub/deep/a.html\r\n"), "1.2\t" + formatTime(start + 60) +
                                                               "\tu2\tsecond\n1.1\t" +
                                                               formatTime(start) + "\tu1\tfirst\n");
  EXPECT_EQ(run("cmd=getver&url=/sub/deep/a.html&lock=0&version=1.1\r\n"), "<p>one</p>");
  EXPECT_EQ(run("cmd=getver&url=/sub/deep/a.html,1.1&lock=0\r\n"), "<p>one</p>");
  EXPECT_EQ(run("cmd=getver&url=/sub/deep/a.html&lock=0\r\n"), "<p>two</p>");
  for (const char* missing : {"1.3", "1.0", "2.1", "x"}) {
    SCOPED_TRACE(missing);
    EXPECT_ERROR(run(std::string("cmd=getver&url=/sub/deep/a.html&lock=0&version=") + missing),
                 errNotFound);
  }
}

TEST_F(SiteCommandsTest, ACheckOutGivesTheHistorysBytesWhateverHappenedToTheLiveCopy) {
  put("/a.html", "<p>two</p>");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"same size", [](const std::string& file) { writeFile(file, "<p>TWO</p>"); }},
      {"longer", [](const std::string& file) { writeFile(file, "<p>two</p>\n"); }},
      {"shorter", [](const std::string& file) { writeFile(file, "<p>2</p>"); }},
      {"removed", [](const std::string& file) { unlink(file.c_str()); }},
      {"a folder", [](const std::string& file) { mkdir(file.c_str(), 0755); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string file = tmp.file("site/docs/a.html");
    std::filesystem::remove_all(file);
    test.change(file);
    EXPECT_EQ(run("cmd=getver&url=/a.html&lock=0\r\n"), "<p>two</p>");
    EXPECT_EQ(run("cmd=getver&url=/a.html&lock=0&version=1.1\r\n"), "<p>two</p>");
  }
}

TEST_F(SiteCommandsTest, SameBytesMakeNoVersionButNewPermissionsAreKept) {
  EXPECT_EQ(put("/a.txt", "x"), "1.1\n");
  EXPECT_EQ(put("/a.txt", "x"), "1.1\n");
  EXPECT_EQ(put("/a.txt", "x", "u1", "", std::to_string(S_IFREG | 0755)), "1.2\n");
  struct stat status;
  ASSERT_EQ(stat(tmp.file("site/docs/a.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  EXPECT_EQ(put("/a.txt", "x", "u1", "", std::to_string(S_IFREG | 0700)), "1.2\n");
  EXPECT_EQ(put("/a.txt", "x", "u1", "", std::to_string(S_IFREG | 0644)), "1.3\n");
  ASSERT_EQ(stat(tmp.file("site/docs/a.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// Whatever the client's file allows, only the owner writes a live file.
TEST_F(SiteCommandsTest, LiveFilesAreWritableByTheOwnerOnly) {
  struct Case {
    unsigned asked;
    unsigned live;
  } cases[] = {{0777, 0755}, {0666, 0644}, {0775, 0755}, {0750, 0755},  {0700, 0755},
               {0640, 0644}, {0600, 0644}, {0000, 0644}, {04755, 0755}, {01777, 0755}};
  for (const Case& c : cases) {
    char octal[8];
    snprintf(octal, sizeof octal, "%04o", c.asked);
    SCOPED_TRACE(octal);
    std::string name = std::string("/m") + octal + ".txt";
    EXPECT_EQ(put(name, "x", "u1", "", std::to_string(S_IFREG | c.asked)), "1.1\n");
    struct stat status;
    ASSERT_EQ(stat(tmp.file("site/docs" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.live);
    snprintf(octal, sizeof octal, "%04o\n", c.live);
    EXPECT_EQ(run("cmd=getmeta&fieldid=305&url=" + name + "\r\n"), octal);
  }
}

TEST_P(SiteCommandsOnStores, RefusesContentThatCouldNotComeBack) {
  std::string late(SiteCommands::checkedPrefix, 'x');
  late += "ZV_ERROR:1:not in the first chunk";
  std::string straddling(SiteCommands::checkedPrefix - 4, 'x');
  straddling += "ZV_ERROR:";
  struct Case {
    const char* name;
    std::string body;
    int error;
  } cases[] = {
      {"no content key", "cmd=put&url=/a.txt&usr=u1\r\n", errMalformed},
      {"empty content", "cmd=put&url=/a.txt&content=" + zero + "\r\n", errRefused},
      {"the tag at the start", "cmd=put&url=/a.txt&content=ZV_ERROR:1:x" + zero + "\r\n",
       errRefused},
      {"the tag inside the first chunk",
       "cmd=put&url=/a.txt&content=" + std::string(100, 'y') + "ZV_ERROR:" + zero + "\r\n",
       errRefused},
      {"too large",
       "cmd=put&url=/a.txt&content=" + std::string(SiteCommands::maxContent + 1, 'z') + zero +
           "\r\n",
       errTooLarge},
      {"the site's root", "cmd=put&url=/&content=x" + zero + "\r\n", errMalformed},
      {"a bad mode word", "cmd=put&url=/a.txt&fmode=rw&content=x" + zero + "\r\n", errMalformed},
      {"a long message",
       "cmd=put&url=/a.txt&msg=" + std::string(SiteCommands::maxMessage + 1, 'm') + "&content=x" +
           zero + "\r\n",
       errTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(run(c.body), c.error);
  }
  EXPECT_EQ(run("cmd=gettree\r\n"),
            "/index.html\t1.1\t" + std::to_string(live("index.html").size()) + "\t-\n");
  EXPECT_EQ(put("/late.txt", late), "1.1\n");
  EXPECT_EQ(run("cmd=getver&url=/late.txt&lock=0\r\n"), late);
  EXPECT_EQ(put("/straddling.txt", straddling), "1.1\n");
  EXPECT_EQ(put("/largest.txt", std::string(SiteCommands::maxContent, 'z')), "1.1\n");
}

TEST_F(SiteCommandsTest, UserTextNeverReadsAsAnErrorInAReply) {
  EXPECT_EQ(put("/a.txt", "x", "u1", "fix ZV_ERROR:9:boom\r\nforged 1.9 line"), "1.1\n");
  std::string log = run("cmd=getvcslog&url=/a.txt\r\n");
  EXPECT_EQ(log.find("ZV_ERROR:"), std::string::npos) << log;
  EXPECT_NE(log.find("\tfix ZV_ERROR;9:boom  forged 1.9 line\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // A name with the tag is refused now, but one made before still lists defused.
  SiteHistory::Change legacy;
  legacy.path = "ZV_ERROR:7:x.txt";
  legacy.content = "y";
  std::string id, why;
  bool conflict = false;
  ASSERT_TRUE(site.history().commit({legacy}, "u1", start, "old", id, conflict, why)) << why;
  run("cmd=updatestate&bgettree=0\r\n");
  std::string tree = run("cmd=gettree\r\n");
  EXPECT_NE(tree.find("/ZV_ERROR;7:x.txt\t1.1"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("ZV_ERROR:"), std::string::npos) << tree;
  std::string after(SiteCommands::checkedPrefix, 'a');
  EXPECT_EQ(put("/b.txt", after), "1.1\n");
  EXPECT_EQ(put("/b.txt", after + "ZV_ERROR:5:y\n"), "1.2\n");
  std::string diff = run("cmd=getvcsdiff&url=/b.txt&version=1.1\r\n");
  EXPECT_EQ(diff.find("ZV_ERROR:"), std::string::npos);
  EXPECT_NE(diff.find("+" + after + "ZV_ERROR;5:y"), std::string::npos) << diff.substr(0, 200);
}

TEST_P(SiteCommandsOnStores, LocksNameTheirHolderAndSince) {
  put("/a.html", "<p>a</p>");
  std::string since = formatTime(start);
  EXPECT_EQ(run("cmd=getver&url=/a.html&lock=1&usr=u1&msg=edit\r\n"), "<p>a</p>");
  context.now += 5;
  std::string refusal = "/a.html is locked by u1 since " + since;
  struct Case {
    const char* name;
    std::string body;
    Script script;
    std::string reply;
  } cases[] = {
      {"check-out with lock", "cmd=getver&url=/a.html&lock=1&usr=u2\r\n", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"check-in", "cmd=put&url=/a.html&usr=u2&content=x" + zero + "\r\n", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"lock", "cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"release", "cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n", Script::document,
       error(errForbidden) + refusal +
           "; only u1 can release it, unless the lock is broken\r\n"},
      {"rename", "cmd=rename&url=/a.html&newurl=/b.html", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"move", "cmd=mv&url=/a.html&newurl=/b.html&usr=u2", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"remove", "cmd=remove&url=/a.html&usr=u2&all=0\r\n", Script::document,
       error(errLocked) + refusal + "\r\n"},
      {"plain check-out", "cmd=getver&url=/a.html&lock=0&usr=u2\r\n", Script::document, "<p>a</p>"},
      {"copy", "cmd=copy&url=/a.html&newurl=/c.html&usr=u2", Script::document,
       "copied /a.html to /c.html\n"},
      {"holder's own lock again", "cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n", Script::document,
       "locked by u1 since " + since + "\n"},
      {"holder's check-in", "cmd=put&url=/a.html&usr=u1&content=<p>b</p>" + zero + "\r\n",
       Script::document, "1.2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.body, c.script), c.reply);
  }
  EXPECT_EQ(run("cmd=gettree&url=/a.html\r\n"), "/a.html\t1.2\t8\tu1 since " + since + "\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/a.html\r\n"), "u1\t" + since + "\n");
  EXPECT_EQ(run("cmd=updatedb&breaklock=1&url=127.0.0.1:8080/a.html&usr=u2\r\n", Script::database),
            "broke the lock of u1, held since " + since + "\n");
  EXPECT_EQ(run("cmd=updatedb&breaklock=1&url=/a.html&usr=u2\r\n", Script::database),
            "not locked\n");
  EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n"), "not locked\n");
  std::string activity = run("cmd=getmeta&fieldid=320&url=/a.html\r\n");
  EXPECT_NE(activity.find("\tu2\tbreak\tbroke the lock of u1, held since " + since),
            std::string::npos)
      << activity;
  EXPECT_NE(activity.find("\tu1\tcheck-out\t1.1: edit"), std::string::npos) << activity;
  EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n"),
            "locked by u2 since " + formatTime(context.now) + "\n");
  EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n"), "unlocked\n");
  EXPECT_ERROR(run("cmd=handlelock&url=/nothing.html&lock=1&usr=u2\r\n"), errNotFound);
  EXPECT_ERROR(run("cmd=updatedb&url=/a.html&usr=u2\r\n", Script::database), errMalformed);
}

// A lock the store cannot read is no lock to ignore: every write that would
// have to pass it fails with 500 and changes nothing.
TEST_F(SiteCommandsTest, AnUnreadableLockRefusesEveryWriteItGuards) {
  put("/a.html", "<p>a</p>");
  run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n");
  alter("ALTER TABLE locks RENAME TO locks_aside");
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"check-in", "cmd=put&url=/a.html&usr=u2&content=x" + zero + "\r\n"},
      {"check-out with lock", "cmd=getver&url=/a.html&lock=1&usr=u2\r\n"},
      {"lock", "cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n"},
      {"release", "cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n"},
      {"remove", "cmd=remove&url=/a.html&usr=u2&all=0\r\n"},
      {"move", "cmd=mv&url=/a.html&newurl=/b.html&usr=u2"},
      {"rename", "cmd=rename&url=/a.html&newurl=/b.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = run(c.body);
    EXPECT_ERROR(reply, errInternal);
    EXPECT_EQ(reply.find("a.html"), std::string::npos) << reply;
  }
  alter("ALTER TABLE locks_aside RENAME TO locks");
  EXPECT_EQ(run("cmd=gettree\r\n"), "/a.html\t1.1\t8\tu1 since " + formatTime(start) +
                                        "\n/index.html\t1.1\t" +
                                        std::to_string(live("index.html").size()) + "\t-\n");
  std::string log = run("cmd=getvcslog&url=/a.html\r\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(live("a.html"), "<p>a</p>");
}

TEST_P(SiteCommandsOnStores, ALockMovesWithItsDocumentWhenItsHolderMovesIt) {
  put("/a.html", "a");
  std::string held = "u1\t" + formatTime(start) + "\n";
  run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n");
  context.now += 5;
  EXPECT_EQ(run("cmd=mv&url=/a.html&newurl=/b.html&usr=u1"), "moved /a.html to /b.html\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/b.html\r\n"), held);
  EXPECT_ERROR(put("/b.html", "taken over", "u2"), errLocked);
  EXPECT_EQ(run("cmd=copy&url=/b.html&newurl=/c.html&usr=u1"), "copied /b.html to /c.html\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/c.html\r\n"), "-\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/b.html\r\n"), held);
}

TEST_P(SiteCommandsOnStores, LocksExpireWhenTheSiteSaysSo) {
  put("/a.html", "<p>a</p>");
  run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n");
  setSetting("lock-expiry", "60");
  context.now = start + 59;
  EXPECT_ERROR(run("cmd=put&url=/a.html&usr=u2&content=x" + zero + "\r\n"), errLocked);
  context.now = start + 60;
  EXPECT_EQ(run("cmd=gettree&url=/a.html\r\n"),
            "/a.html\t1.1\t8\tu1 since " + formatTime(start) + " (expired)\n");
  EXPECT_EQ(run("cmd=put&url=/a.html&usr=u2&content=x" + zero + "\r\n"), "1.2\n");
  EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n"),
            "locked by u2 since " + formatTime(start + 60) + "\n");
  EXPECT_ERROR(run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n"), errLocked);
}

TEST_P(SiteCommandsOnStores, TheSignedInUserIsTheUser) {
  context.remoteUser = "u1";
  EXPECT_EQ(put("/a.txt", "x", "u1", "mine"), "1.1\n");
  EXPECT_EQ(run("cmd=put&url=/b.txt&msg=no usr key&content=y" + zero + "\r\n"), "1.1\n");
  EXPECT_NE(run("cmd=getvcslog&url=/b.txt\r\n").find("\tu1\tno usr key"), std::string::npos);
  std::string refused = put("/a.txt", "z", "u2", "not me");
  EXPECT_EQ(refused, error(errForbidden) + "usr=u2 is not the signed-in user u1\r\n");
  EXPECT_ERROR(run("cmd=handlelock&url=/a.txt&lock=1&usr=u2\r\n"), errForbidden);
  EXPECT_ERROR(run("cmd=init&usr=u2\r\n"), errForbidden);
  EXPECT_EQ(run("cmd=rename&url=/a.txt&newurl=/c.txt"), "renamed /a.txt to /c.txt\n");
  EXPECT_NE(run("cmd=getvcslog&url=/c.txt\r\n").find("\tu1\tRename /a.txt to /c.txt"),
            std::string::npos);
  context.remoteUser.clear();
  EXPECT_EQ(run("cmd=rename&url=/c.txt&newurl=/d.txt"), "renamed /c.txt to /d.txt\n");
  EXPECT_NE(run("cmd=getvcslog&url=/d.txt\r\n").find("\tanonymous\tRename"), std::string::npos);
  for (const char* name : {"a:b", "a<b", "a&b", "a;b", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(put("/e.txt", "x", name), errMalformed);
  }
  EXPECT_ERROR(put("/e.txt", "x", std::string(65, 'u')), errMalformed);
}

// One alphabet for usr= and the signed-in user, and whatever it lets through
// is recorded byte for byte (git would trim "bob." to "bob").
TEST_P(SiteCommandsOnStores, UserNamesOfOneAlphabetAreRecordedAsSent) {
  put("/a.txt", "first");
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"bob", true},
      {"a.b_c-d", true},
      {"al@example.org", true},
      {"a+b", true},
      {"B2", true},
      {std::string(maxUserName, 'u'), true},
      {"bob.", false},
      {".bob", false},
      {"...", false},
      {"#ops", false},
      {"a b", false},
      {"a<b", false},
      {"-x", false},
      {"x@", false},
      {"'q'", false},
      {"caf\xc3\xa9", false},
      {std::string(maxUserName + 1, 'u'), false},
  };
  int version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool signedIn : {false, true}) {
      SCOPED_TRACE(signedIn ? "REMOTE_USER" : "usr=");
      context.remoteUser = signedIn ? c.name : "";
      std::string reply = put("/a.txt", c.name + (signedIn ? "!" : "?"), signedIn ? "" : c.name);
      if (!c.accepted) {
        EXPECT_ERROR(reply, errMalformed);
        continue;
      }
      EXPECT_EQ(reply, "1." + std::to_string(++version) + "\n");
      std::string log = run("cmd=getvcslog&url=/a.txt\r\n");
      EXPECT_EQ(log.substr(0, log.find('\n')),
                "1." + std::to_string(version) + "\t" + formatTime(start) + "\t" + c.name + "\t");
    }
  }
}

// Under authentication every command, reading or writing, refuses a usr=
// that names someone else (403) or no possible user (400), before it acts.
TEST_P(SiteCommandsOnStores, EveryCommandRefusesAUsrThatIsNotTheSignedInUser) {
  put("/a.html", "<p>a</p>", "bob");
  put("/a.html", "<p>b</p>", "bob");
  context.remoteUser = "bob";
  struct Case {
    const char* command;
    std::string keys;
    Script script;
  } cases[] = {
      {"init", "", Script::document},
      {"getver", "&url=/a.html&lock=0", Script::document},
      {"getmeta", "&fieldid=300&url=/a.html", Script::document},
      {"put", "&url=/a.html&content=x" + zero, Script::document},
      {"handlelock", "&url=/a.html&lock=1", Script::document},
      {"remove", "&url=/a.html", Script::document},
      {"rename", "&url=/a.html&newurl=/r.html", Script::document},
      {"copy", "&url=/a.html&newurl=/c.html", Script::document},
      {"mv", "&url=/a.html&newurl=/m.html", Script::document},
      {"validate", "&url=/a.html&vtype=3", Script::document},
      {"gettree", "", Script::document},
      {"gethtree", "", Script::document},
      {"getvcslog", "&url=/a.html", Script::document},
      {"getvcsdiff", "&url=/a.html&version=1.1", Script::document},
      {"updatestate", "&bgettree=1", Script::document},
      {"getstate", "&bupdatestate=0", Script::document},
      {"initdb", "&svr=taken", Script::database},
      {"updatedb", "&breaklock=1&url=/a.html", Script::database},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string keys = c.keys.empty() ? "" : c.keys + "\r\n";
    EXPECT_EQ(run(std::string("cmd=") + c.command + "&usr=alice" + keys, c.script),
              error(errForbidden) + "usr=alice is not the signed-in user bob\r\n");
    EXPECT_ERROR(run(std::string("cmd=") + c.command + "&usr=a<b" + keys, c.script), errMalformed);
  }
  context.remoteUser.clear();
  EXPECT_EQ(run("cmd=gettree\r\n"), "/a.html\t1.2\t8\t-\n/index.html\t1.1\t" +
                                        std::to_string(live("index.html").size()) + "\t-\n");
  EXPECT_EQ(run("cmd=init\r\n").find("taken"), std::string::npos);
}

// Names git refuses, and new names holding the error tag, are malformed
// requests (400), refused before anything is written.
TEST_P(SiteCommandsOnStores, NamesTheSiteCannotKeepAreRefusedAsMalformed) {
  put("/a.html", "<p>a</p>");
  const std::string names[] = {"/.git",  "/.GIT/config",       "/sub/.Git/x.html",     "/.git.",
                               "/git~1", "/ZV_ERROR:5:x.html", "/sub/ZV_ERROR:/x.html"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_ERROR(put(name, "x"), errMalformed);
    for (const char* command : {"copy", "mv", "rename"}) {
      SCOPED_TRACE(command);
      EXPECT_ERROR(run(std::string("cmd=") + command + "&url=/a.html&newurl=" + name + "&usr=u1"),
                   errMalformed);
    }
  }
  EXPECT_EQ(run("cmd=gettree\r\n"), "/a.html\t1.1\t8\t-\n/index.html\t1.1\t" +
                                        std::to_string(live("index.html").size()) + "\t-\n");
  EXPECT_EQ(put("/.gitignore", "x"), "1.1\n");
}

TEST_F(SiteCommandsTest, HistoryFollowsARenameAndACopyStartsItsOwn) {
  put("/a.html", "<p>1</p>", "u1", "one");
  put("/a.html", "<p>2</p>", "u1", "two");
  EXPECT_EQ(run("cmd=rename&url=/a.html&newurl=/docs/b.html"), "renamed /a.html to /docs/b.html\n");
  EXPECT_EQ(run("cmd=mv&url=127.0.0.1:8080/docs/b.html&newurl=http://127.0.0.1:8080/c.html&usr=u2"),
            "moved /docs/b.html to /c.html\n");
  std::string log = run("cmd=getvcslog&url=/c.html\r\n");
  EXPECT_TRUE(startsWith(log, "1.4\t")) << log;
  EXPECT_NE(log.find("1.4\t" + formatTime(start) + "\tu2\tMove /docs/b.html to /c.html\n1.3\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tone\n"), std::string::npos);
  EXPECT_EQ(run("cmd=getver&url=/c.html&version=1.1&lock=0\r\n"), "<p>1</p>");
  EXPECT_ERROR(run("cmd=getvcslog&url=/a.html\r\n"), errNotFound);
  EXPECT_EQ(live("a.html"), "");
  EXPECT_FALSE(access(tmp.file("site/docs/docs").c_str(), F_OK) == 0);
  EXPECT_EQ(live("c.html"), "<p>2</p>");

  EXPECT_EQ(run("cmd=copy&url=/c.html&newurl=/d.html&usr=u3"), "copied /c.html to /d.html\n");
  EXPECT_EQ(run("cmd=getvcslog&url=/d.html\r\n"),
            "1.1\t" + formatTime(start) + "\tu3\tCopy /c.html to /d.html\n");
  EXPECT_EQ(live("d.html"), "<p>2</p>");
  EXPECT_TRUE(startsWith(run("cmd=getvcslog&url=/c.html\r\n"), "1.4\t"));
}

TEST_P(SiteCommandsOnStores, NamesThatAreTakenOrInTheWay) {
  put("/a.html", "a");
  put("/sub/b.html", "b");
  struct Case {
    const char* name;
    std::string body;
    int error;
  } cases[] = {
      {"rename onto a document", "cmd=rename&url=/a.html&newurl=/sub/b.html", errExists},
      {"copy onto itself", "cmd=copy&url=/a.html&newurl=a.html&usr=u1", errExists},
      {"move onto a folder", "cmd=mv&url=/a.html&newurl=/sub&usr=u1", errExists},
      {"move below a document", "cmd=mv&url=/a.html&newurl=/sub/b.html/c.html&usr=u1", errExists},
      {"check in below a document", "cmd=put&url=/a.html/x&content=x" + zero + "\r\n", errExists},
      {"check in onto a folder", "cmd=put&url=/sub&content=x" + zero + "\r\n", errExists},
      {"rename what is not there", "cmd=rename&url=/zz.html&newurl=/y.html", errNotFound},
      {"rename to the root", "cmd=rename&url=/a.html&newurl=/", errMalformed},
      {"rename without newurl", "cmd=rename&url=/a.html", errMalformed},
      {"climb out", "cmd=rename&url=/a.html&newurl=/../a.html", errMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(run(c.body), c.error);
  }
  EXPECT_EQ(live("a.html"), "a");
}

TEST_F(SiteCommandsTest, NothingIsWrittenThroughASymlinkInTheSite) {
  TempDir outside("zv-outside");
  ASSERT_EQ(symlink(outside.path().c_str(), tmp.file("site/docs/evil").c_str()), 0);
  EXPECT_ERROR(put("/evil/a.html", "x"), errExists);
  EXPECT_TRUE(directoryEntries(outside.path()).empty());
  put("/b.html", "b");
  EXPECT_ERROR(run("cmd=copy&url=/b.html&newurl=/evil/b.html&usr=u1"), errExists);
  EXPECT_TRUE(directoryEntries(outside.path()).empty());
  EXPECT_ERROR(run("cmd=getvcslog&url=/evil/a.html\r\n"), errNotFound);
}

TEST_P(SiteCommandsOnStores, RemovingWithAllTakesOnlyFilesNoOtherPageNeeds) {
  put("/img/only.png", "png1");
  put("/img/shared.png", "png2");
  put("/style.css", "css");
  put("/a.html",
      "<img src=\"img/only.png\"><img src=\"img/shared.png\"><link rel=stylesheet "
      "href=\"style.css\"><a href=\"b.html\">b</a>");
  put("/b.html", "<img src=\"/img/shared.png\">");
  run("cmd=handlelock&url=/style.css&lock=1&usr=u2\r\n");
  EXPECT_EQ(run("cmd=remove&url=/a.html&usr=u1&all=1\r\n"),
            "removed /a.html\nremoved /img/only.png\n");
  EXPECT_EQ(run("cmd=gettree\r\n").find("/a.html"), std::string::npos);
  std::string tree = run("cmd=gettree\r\n");
  EXPECT_NE(tree.find("/img/shared.png"), std::string::npos);
  EXPECT_NE(tree.find("/style.css"), std::string::npos);
  EXPECT_EQ(run("cmd=remove&url=/b.html&usr=u1&all=0\r\n"), "removed /b.html\n");
  EXPECT_NE(run("cmd=gettree\r\n").find("/img/shared.png"), std::string::npos);
  EXPECT_ERROR(run("cmd=remove&url=/b.html&usr=u1&all=0\r\n"), errNotFound);
}

TEST_F(SiteCommandsTest, ACheckInGoesOnWhileRemoveWalksThePagesAndTheWalkHeedsIt) {
  put("/a.html", "<img src=\"x.png\"><img src=\"y.png\">");
  put("/x.png", "x");
  put("/y.png", "y");
  put("/b.html", "<p>b</p>");
  // The walk is held after its first page until the test lets it go on.
  std::promise<void> walking;
  std::promise<void> goOn;
  std::shared_future<void> released = goOn.get_future().share();
  std::atomic<bool> first{true};
  SiteCommands::afterWalkParse = [&](const std::string&) {
    if (!first.exchange(false)) return;
    walking.set_value();
    released.wait();
  };
  struct Unhook {
    ~Unhook() { SiteCommands::afterWalkParse = nullptr; }
  } unhook;
  // The remover is another process's request: its own site and database connection.
  Site remover;
  std::string why;
  ASSERT_TRUE(remover.open(tmp.file("site"), why)) << why;
  RequestContext removerContext = context;
  std::future<std::string> removal = std::async(std::launch::async, [&]() {
    std::string body = "cmd=remove&url=/a.html&usr=u1&all=1\r\n";
    WireRequest request;
    request.parse(body.data(), body.size());
    return SiteCommands(remover, removerContext).run(request).body;
  });
  walking.get_future().wait();

  // Another user checks in a page that needs x.png while the walk is held.
  std::future<std::string> checkIn =
      std::async(std::launch::async, [&]() { return put("/c.html", "<img src=\"x.png\">", "u2"); });
  // Only a check-in stuck behind the walk takes this long; it fails the test.
  bool acknowledged = checkIn.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(acknowledged) << "the check-in waited for the dependents walk";
  EXPECT_EQ(removal.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the walk was not held";
  goOn.set_value();
  EXPECT_EQ(checkIn.get(), "1.1\n");
  EXPECT_EQ(removal.get(), "removed /a.html\nremoved /y.png\n");
  std::string tree = run("cmd=gettree\r\n");
  EXPECT_NE(tree.find("/x.png\t"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("/y.png\t"), std::string::npos) << tree;
}

TEST_P(SiteCommandsOnStores, RemoveGivesUpWhenThePagesChangeDuringEveryWalk) {
  put("/a.html", "<img src=\"x.png\">");
  put("/x.png", "x");
  // A writer that changes a page while each walk runs: each walk parses the
  // page it changed last (the first one a.html), and that page only.
  unsigned walks = 0;
  SiteCommands::afterWalkParse = [&](const std::string& page) {
    if (page == "index.html") return;
    ++walks;
    put("/busy.html", "<p>" + std::to_string(walks) + "</p>", "u2");
  };
  struct Unhook {
    ~Unhook() { SiteCommands::afterWalkParse = nullptr; }
  } unhook;
  EXPECT_EQ(run("cmd=remove&url=/a.html&usr=u1&all=1\r\n"),
            error(errBusy) + "the pages of the site changed during each of " +
                std::to_string(SiteCommands::maxDependentsWalks) +
                " walks through them; try again in a moment\r\n");
  EXPECT_EQ(walks, SiteCommands::maxDependentsWalks);
  EXPECT_NE(run("cmd=gettree\r\n").find("/a.html\t"), std::string::npos);
  SiteCommands::afterWalkParse = nullptr;
  EXPECT_EQ(run("cmd=remove&url=/a.html&usr=u1&all=1\r\n"), "removed /a.html\nremoved /x.png\n");
}

TEST_P(SiteCommandsOnStores, DependentsAreLocalExistingAndListedOnce) {
  put("/sub/a.png", "1");
  put("/b,c.png", "2");
  put("/d;e.png", "3");
  put("/sub/page.html",
      "<img src=\"a.png\"><img src=\"./a.png\"><img src=\"../b,c.png\"><img src=\"../d;e.png\">"
      "<img src=\"missing.png\"><img src=\"http://elsewhere/x.png\"><img "
      "src=\"http://127.0.0.1:8080/sub/a.png\"><script src=\"page.html\"></script><a "
      "href=\"../index.html\">home</a>");
  EXPECT_EQ(run("cmd=getmeta&fieldid=310&url=/sub/page.html\r\n"), "/sub/a.png;/b,c.png,");
  EXPECT_EQ(run("cmd=getmeta&fieldid=311&url=/sub/page.html\r\n"), "/index.html");
  EXPECT_EQ(run("cmd=getmeta&fieldid=310&url=/index.html\r\n"), ";");
  EXPECT_EQ(run("cmd=getmeta&fieldid=310&url=/sub/a.png\r\n"), ";");
}

TEST_P(SiteCommandsOnStores, MetadataFields) {
  put("/a.html", "<p>x</p>", "u1", "m", std::to_string(S_IFREG | 0750));
  std::string when = formatTime(start);
  struct Case {
    const char* field;
    std::string reply;
  } cases[] = {
      {"300", "8\n"}, {"301", "1.1\n"},       {"302", when + "\tu1\n"},
      {"303", "-\n"}, {"304", "text/html\n"}, {"305", "0755\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(run(std::string("cmd=getmeta&fieldid=") + c.field + "&url=/a.html\r\n"), c.reply);
  }
  EXPECT_EQ(run("cmd=getmeta&fieldid=999&url=/a.html\r\n"),
            error(errNotFound) +
                "no metadata field 999; the fields are 300-305, 310, 311, 320 and 321\r\n");
  EXPECT_ERROR(run("cmd=getmeta&fieldid=x&url=/a.html\r\n"), errMalformed);
  EXPECT_ERROR(run("cmd=getmeta&fieldid=300&url=/none.html\r\n"), errNotFound);
}

TEST_P(SiteCommandsOnStores, TheHyperlinkTreeCutsCycles) {
  put("/index.html", "<a href=\"a.html\">a</a><a href=\"b.html\">b</a><a href=\"gone.html\">x</a>");
  put("/a.html", "<a href=\"b.html\">b</a><a href=\"index.html\">home</a><img src=\"p.png\">");
  put("/b.html", "<a href=\"a.html#top\">a</a><iframe src=\"c.html\"></iframe>");
  put("/c.html", "no links");
  EXPECT_EQ(run("cmd=gethtree\r\n"),
            "/index.html\n  /a.html\n    /b.html\n      /a.html (above)\n      /c.html\n"
            "    /index.html (above)\n  /b.html (above)\n  /gone.html (missing)\n");
  EXPECT_EQ(run("cmd=gethtree&url=/b.html\r\n"),
            "/b.html\n  /a.html\n    /b.html (above)\n    /index.html\n      /a.html (above)\n"
            "      /b.html (above)\n      /gone.html (missing)\n  /c.html\n");
  EXPECT_ERROR(run("cmd=gethtree&url=/nothing.html\r\n"), errNotFound);
}

TEST_P(SiteCommandsOnStores, TheTreeListsDocumentsOfAFolderAndLeavesSkippedOnesOut) {
  put("/sub/a.txt", "aa");
  put("/sub/deep/b.txt", "bbb");
  put("/private/c.txt", "c");
  EXPECT_EQ(run("cmd=gettree&url=/sub\r\n"), "/sub/a.txt\t1.1\t2\t-\n/sub/deep/b.txt\t1.1\t3\t-\n");
  EXPECT_EQ(run("cmd=gettree&url=/sub/deep/b.txt\r\n"), "/sub/deep/b.txt\t1.1\t3\t-\n");
  EXPECT_ERROR(run("cmd=gettree&url=/su\r\n"), errNotFound);
  EXPECT_EQ(run("cmd=initdb&svr=w1&zvsvr=srv&vcs=1&mode=0&dirskip=/private;/sub/deep\r\n",
                Script::database),
            "settings saved for site w1\n");
  std::string tree = run("cmd=gettree\r\n");
  EXPECT_EQ(tree.find("private"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("deep"), std::string::npos) << tree;
  EXPECT_NE(tree.find("/sub/a.txt"), std::string::npos) << tree;
  EXPECT_EQ(run("cmd=gettree&url=/private/c.txt\r\n"), "/private/c.txt\t1.1\t1\t-\n");
}

TEST_P(SiteCommandsOnStores, SiteDatabaseSettings) {
  EXPECT_EQ(run("cmd=initdb&svr=w1&zvsvr=srv&vcs=1&mode=0&log=no&homepgs=start.html;/sub/home.html"
                "&email=a@b\r\n",
                Script::database),
            "settings saved for site w1\n");
  EXPECT_EQ(run("cmd=init\r\n"), "http://127.0.0.1:8080\n1\nzvsite " ZVSITE_VERSION
                                 "\nw1\n/start.html;/sub/home.html\n");
  EXPECT_ERROR(
      run("cmd=initdb&svr=w1&zvsvr=srv&vcs=1&mode=0&homepgs=../x.html\r\n", Script::database),
      errMalformed);
  EXPECT_ERROR(run("cmd=initdb&svr=w1&zvsvr=srv&vcs=1&mode=0&homepgs=;\r\n", Script::database),
               errMalformed);
  // The same rules as `zvsite settings` (SiteSettingsTest has them all).
  EXPECT_ERROR(run("cmd=initdb&svr=a\tb\r\n", Script::database), errMalformed);
  EXPECT_ERROR(run("cmd=initdb&svr=ZV_ERROR:5:x\r\n", Script::database), errMalformed);
  EXPECT_ERROR(run("cmd=initdb&email=" + std::string(SiteSettings::maxText + 1, 'e') + "\r\n",
                   Script::database),
               errTooLarge);
  EXPECT_EQ(setting("log"), "no");
  EXPECT_EQ(setting("homepages"), "/start.html;/sub/home.html");
}

// Under authentication only the users of the site setting admins set the
// site up; breaking a lock stays open to everyone and names who broke whose.
TEST_P(SiteCommandsOnStores, SiteSetUpIsForTheSiteAdminsUnderAuthentication) {
  put("/a.html", "<p>a</p>");
  const std::string setUp = "cmd=initdb&svr=taken&log=no&homepgs=/a.html\r\n";
  context.remoteUser = "bob";
  EXPECT_EQ(run(setUp, Script::database),
            error(errForbidden) +
                "initdb is refused: the site setting admins names no one (zvsite settings DIR "
                "admins=NAME,...)\r\n");
  setSetting("admins", "alice,carol");
  EXPECT_EQ(run(setUp, Script::database),
            error(errForbidden) + "initdb is refused: bob is not in the site setting admins\r\n");
  EXPECT_EQ(setting("name"), "demo");
  EXPECT_EQ(setting("log"), "");
  EXPECT_EQ(setting("homepages"), "/index.html");

  context.remoteUser = "alice";
  EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=1\r\n"),
            "locked by alice since " + formatTime(start) + "\n");
  context.remoteUser = "bob";
  EXPECT_EQ(run("cmd=updatedb&breaklock=1&url=/a.html\r\n", Script::database),
            "broke the lock of alice, held since " + formatTime(start) + "\n");
  EXPECT_NE(run("cmd=getmeta&fieldid=320&url=/a.html\r\n")
                .find("\tbob\tbreak\tbroke the lock of alice, held since " + formatTime(start)),
            std::string::npos);

  context.remoteUser = "carol";
  EXPECT_EQ(run(setUp, Script::database), "settings saved for site taken\n");
  EXPECT_EQ(setting("homepages"), "/a.html");
  // Without authentication usr= is trusted, so the setting protects nothing.
  context.remoteUser.clear();
  EXPECT_EQ(run("cmd=initdb&svr=open&usr=bob\r\n", Script::database),
            "settings saved for site open\n");
}

TEST_P(SiteCommandsOnStores, EachScriptTakesItsOwnCommands) {
  EXPECT_EQ(run("cmd=initdb&svr=w1\r\n"),
            error(errMalformed) + "initdb is a command of zvdbf.cgi\r\n");
  EXPECT_EQ(run("cmd=getver&url=/index.html\r\n", Script::database),
            error(errMalformed) + "getver is a command of zelvion.cgi\r\n");
  EXPECT_EQ(run("cmd=frobnicate\r\n"),
            error(errMalformed) + "zelvion.cgi has no command 'frobnicate'\r\n");
  EXPECT_ERROR(run("cmd=getver&lock=0\r\n"), errMalformed);
  EXPECT_ERROR(run("cmd=getvcsdiff&url=/index.html\r\n"), errMalformed);
  EXPECT_ERROR(run("garbage"), errMalformed);
}

TEST_P(SiteCommandsOnStores, DifferencesBetweenVersions) {
  put("/a.txt", "one\ntwo\nthree\n");
  put("/a.txt", "one\n2\nthree\n");
  std::string before = SiteStore::blobId("one\ntwo\nthree\n").substr(0, 7);
  std::string after = SiteStore::blobId("one\n2\nthree\n").substr(0, 7);
  EXPECT_EQ(run("cmd=getvcsdiff&url=/a.txt&version=1.1\r\n"),
            "diff --git a/a.txt b/a.txt\nindex " + before + ".." + after +
                " 100644\n--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n");
  EXPECT_EQ(run("cmd=getvcsdiff&url=/a.txt&version=1.2\r\n"),
            "no differences between 1.2 and 1.2 of /a.txt\n");
  EXPECT_ERROR(run("cmd=getvcsdiff&url=/a.txt&version=1.3\r\n"), errNotFound);
}

TEST_P(SiteCommandsOnStores, DifferencesTooCostlyOrTooLargeAreSummedUp) {
  auto lines = [](const std::string& prefix, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
  };
  std::string near = lines("x", 100000);
  std::string nearAfter = near;
  nearAfter.replace(nearAfter.find("x50000\n"), 7, "changed\n");
  std::string wide(5 << 20, 'a');
  std::string wideAfter(5 << 20, 'b');
  struct Case {
    const char* path;
    std::string before;
    std::string after;
    std::string reply;
  } cases[] = {
      {"/near.txt", near, nearAfter, SiteStore::diff(near, nearAfter, "near.txt")},
      {"/apart.txt", lines("x", 10000), lines("y", 10000),
       "/apart.txt differs between 1.1 and 1.2 in at least 20000 lines, too many to show as a "
       "diff\n"},
      {"/wide.txt", wide, wideAfter,
       "/wide.txt differs between 1.1 and 1.2 in 2 lines; the diff (" +
           std::to_string(SiteStore::diff(wide, wideAfter, "wide.txt").size()) +
           " bytes) is larger than the 4194304 bytes a reply shows\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    put(c.path, c.before);
    put(c.path, c.after);
    std::string reply = run(std::string("cmd=getvcsdiff&url=") + c.path + "&version=1.1\r\n");
    EXPECT_EQ(reply.size(), c.reply.size());
    EXPECT_TRUE(reply == c.reply) << reply.substr(0, 300);
  }
}

TEST_P(SiteCommandsOnStores, ValidationKinds) {
  put("/a.html",
      "<!DOCTYPE html>\n<html><head><title>t</title></head>\n<body><p><b>x</p>\n"
      "<a href=\"nowhere.html\">n</a><img src=\"index.html\" alt=\"\"></body></html>");
  std::string markup = run("cmd=validate&url=/a.html&vtype=1\r\n");
  EXPECT_NE(markup.find("3:10: warning: missing </b>"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("broken link"), std::string::npos);
  std::string links = run("cmd=validate&url=/a.html&vtype=2\r\n");
  EXPECT_EQ(links, "4:9: broken link: nowhere.html (a href) -> /nowhere.html\n");
  std::string both = run("cmd=validate&url=/a.html&vtype=3\r\n");
  EXPECT_NE(both.find("missing </b>"), std::string::npos);
  EXPECT_NE(both.find("broken link"), std::string::npos);
  EXPECT_EQ(run("cmd=validate&url=/sub/new.html&vtype=2\r\n&content=<img src=\"../index.html\">" +
                zero + "\r\n"),
            "no findings\n");
  EXPECT_EQ(
      run("cmd=validate&url=/sub/new.html&vtype=2\r\n&content=<img src=\"x.png\">" + zero + "\r\n"),
      "1:10: missing file: x.png (img src) -> /sub/x.png\n");
  std::string crowded = "<p";
  for (size_t i = 0; i <= maxElementAttributes; ++i) crowded += " a" + std::to_string(i);
  EXPECT_EQ(run("cmd=validate&url=/b.html&vtype=3\r\n&content=" + crowded + ">" + zero + "\r\n"),
            "-: error: an element has more than " + std::to_string(maxElementAttributes) +
                " attributes; the page was not checked\n-: error: the page was not parsed (an "
                "element has more than " +
                std::to_string(maxElementAttributes) + " attributes); links were not checked\n");
  EXPECT_EQ(run("cmd=validate&url=/a.html&vtype=4\r\n"),
            error(errRefused) +
                "unknown validation kind 4; the kinds are 1 (HTML), 2 (links and files) and 3 "
                "(both)\r\n");
  EXPECT_ERROR(run("cmd=validate&url=/zz.html&vtype=1\r\n"), errNotFound);
}

TEST_P(SiteCommandsOnStores, ValidationListsTheFirstFindingsAndCountsTheRest) {
  std::string page;
  std::string expected;
  for (size_t i = 0; i < maxFindings; ++i) {
    page += "<a href=\"n" + std::to_string(i) + ".html\">x</a>\n";
    expected += std::to_string(i + 1) + ":9: broken link: n" + std::to_string(i) +
                ".html (a href) -> /n" + std::to_string(i) + ".html\n";
  }
  EXPECT_EQ(run("cmd=validate&url=/a.html&vtype=2\r\n&content=" + page + zero + "\r\n"), expected);
  page += "<img src=\"x.png\"><img src=\"y.png\">";
  EXPECT_EQ(run("cmd=validate&url=/a.html&vtype=2\r\n&content=" + page + zero + "\r\n"),
            expected + "... and 2 more\n");
  std::string untidy;
  for (size_t i = 0; i < maxFindings; ++i) untidy += "<p><b>x</p>\n";
  std::string markup =
      run("cmd=validate&url=/a.html&vtype=1\r\n&content=" + untidy + zero + "\r\n");
  size_t lines = 0;
  for (char c : markup) lines += c == '\n';
  EXPECT_EQ(lines, maxFindings + 1);
  EXPECT_TRUE(markup.compare(markup.rfind('\n', markup.size() - 2) + 1, 8, "... and ") == 0)
      << markup.substr(markup.size() - 200);
}

TEST_F(SiteCommandsTest, ASiteRunsAFewParseChildrenAtOnceAndRefusesMore) {
  put("/a.html", "<img src=\"a.png\"><a href=\"b.html\">b</a>");
  put("/a.png", "png");
  // What other requests hold while they parse pages of the site.
  std::vector<std::unique_ptr<ParseSlot>> others;
  for (unsigned i = 0; i < parseSlots; ++i) {
    others.push_back(std::make_unique<ParseSlot>(tmp.file("site/.zv/parse"), parseSlots));
    ASSERT_TRUE(others.back()->held());
  }
  struct Case {
    const char* body;
    std::string whenFree;
  } parsing[] = {
      {"cmd=validate&url=/a.html&vtype=1\r\n", ""},
      {"cmd=validate&url=/a.html&vtype=2\r\n", "1:26: broken link: b.html (a href) -> /b.html\n"},
      {"cmd=getmeta&fieldid=310&url=/a.html\r\n", "/a.png"},
      {"cmd=gethtree&url=/a.html\r\n", "/a.html\n  /b.html (missing)\n"},
      {"cmd=remove&url=/a.html&usr=u1&all=1\r\n", "removed /a.html\nremoved /a.png\n"},
  };
  const std::string busy = error(errBusy) + "the server is reading " + std::to_string(parseSlots) +
                           " pages of this site already, as many as it may at once; try again "
                           "in a moment\r\n";
  for (const Case& c : parsing) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run(c.body), busy);
  }
  // Commands that parse nothing go on.
  EXPECT_EQ(run("cmd=getver&url=/a.png&lock=0\r\n"), "png");
  EXPECT_EQ(put("/c.txt", "c"), "1.1\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=310&url=/a.png\r\n"), ";");
  others.pop_back();
  for (const Case& c : parsing) {
    SCOPED_TRACE(c.body);
    std::string reply = run(c.body);
    if (c.whenFree.empty())
      EXPECT_FALSE(startsWith(reply, "ZV_ERROR")) << reply;
    else
      EXPECT_EQ(reply, c.whenFree);
  }
}

TEST_P(SiteCommandsOnStores, TheStateCountsTheSite) {
  put("/a.txt", "12345", "u1", "msg");
  run("cmd=handlelock&url=/a.txt&lock=1&usr=u1\r\n");
  std::string index = live("index.html");
  std::string before = run("cmd=getstate&bupdatestate=0\r\n");
  EXPECT_EQ(before, "site\tdemo\nchanges\t2\ndocuments\t2\nbytes\t" +
                        std::to_string(index.size() + 5) + "\nlocks\t1\nlast change\t" +
                        formatTime(start) + "\tu1\tmsg\nchecked\t-\nindex\tup to date\n");
  context.now += 10;
  std::string updated = run("cmd=updatestate&bgettree=1\r\n");
  EXPECT_NE(updated.find("checked\t" + formatTime(start + 10) + "\tanonymous\n"), std::string::npos)
      << updated;
  EXPECT_NE(updated.find("\n\n/a.txt\t1.1\t5\tu1 since "), std::string::npos) << updated;
  EXPECT_NE(run("cmd=getstate&bupdatestate=-1\r\n").find("checked\t" + formatTime(start + 10)),
            std::string::npos);
}

// The story of a lost check-in: u1 keeps a copy of 1.1 while u2 checks in 1.2.
TEST_P(SiteCommandsOnStores, AChangeBasedOnAnOlderVersionIsRefusedAndChangesNothing) {
  put("/a.html", "<h1>old</h1>", "u1");
  context.now += 60;
  put("/a.html", "<h1>u2</h1>", "u2");
  std::string stale = error(errOutOfDate) + "out of date: the site has 1.2 by u2 at " +
                      formatTime(context.now) + ", this change is based on 1.1\r\n";
  context.now += 60;
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"stale check-in",
       "cmd=put&url=/a.html&usr=u1&fmode=33188&base=1.1&content=<p>mine</p>" + zero + "\r\n",
       stale},
      {"stale removal", "cmd=remove&url=/a.html&usr=u1&base=1.1&all=0\r\n", stale},
      {"stale rename", "cmd=rename&url=/a.html&newurl=/b.html&base=1.1", stale},
      {"stale move", "cmd=mv&url=/a.html&newurl=/b.html&usr=u1&base=1.1", stale},
      {"stale copy", "cmd=copy&url=/a.html&newurl=/b.html&usr=u1&base=1.1", stale},
      {"a base from the future", "cmd=remove&url=/a.html&usr=u1&base=1.3&all=0\r\n",
       error(errOutOfDate) + "out of date: the site has 1.2 by u2 at " + formatTime(start + 60) +
           ", this change is based on 1.3\r\n"},
      {"a base that is no version", "cmd=remove&url=/a.html&usr=u1&base=2.1&all=0\r\n",
       error(errMalformed) + "base=2.1 is no version\r\n"},
      {"an empty base", "cmd=remove&url=/a.html&usr=u1&base=&all=0\r\n",
       error(errMalformed) + "base= is no version\r\n"},
      {"a base on a missing document",
       "cmd=put&url=/gone.html&usr=u1&base=1.1&content=x" + zero + "\r\n",
       error(errOutOfDate) + "out of date: the site has no /gone.html any more, this change is "
                             "based on 1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.body), c.reply);
    EXPECT_EQ(live("a.html"), "<h1>u2</h1>");
    EXPECT_EQ(run("cmd=getmeta&fieldid=301&url=/a.html\r\n"), "1.2\n");
    EXPECT_ERROR(run("cmd=getmeta&fieldid=301&url=/b.html\r\n"), errNotFound);
  }
  EXPECT_ERROR(run("cmd=getmeta&fieldid=301&url=/gone.html\r\n"), errNotFound);

  EXPECT_EQ(run("cmd=put&url=/a.html&usr=u1&base=1.2&content=<h1>both</h1>" + zero + "\r\n"),
            "1.3\n");
  EXPECT_EQ(run("cmd=put&url=/a.html&usr=u1&content=<h1>no base</h1>" + zero + "\r\n"), "1.4\n");
  EXPECT_EQ(run("cmd=mv&url=/a.html&newurl=/b.html&usr=u1&base=1.4"), "moved /a.html to /b.html\n");
  EXPECT_EQ(run("cmd=rename&url=/b.html&newurl=/c.html&base=1.5"), "renamed /b.html to /c.html\n");
  EXPECT_EQ(run("cmd=remove&url=/c.html&usr=u1&base=1.6&all=0\r\n"), "removed /c.html\n");
}

TEST_P(SiteCommandsOnStores, ACheckOutTellsWhichVersionItsBytesAre) {
  put("/a.html", "one");
  put("/a.html", "two");
  struct Case {
    const char* name;
    std::string body;
    std::string version;
  } cases[] = {
      {"head", "cmd=getver&url=/a.html&lock=0\r\n", "1.2"},
      {"head with a lock", "cmd=getver&url=/a.html&lock=1&usr=u1\r\n", "1.2"},
      {"named version", "cmd=getver&url=/a.html&lock=0&version=1.1\r\n", "1.1"},
      {"version in the name", "cmd=getver&url=/a.html,1.1&lock=0&usr=u1&msg=look\r\n", "1.1"},
      {"failed", "cmd=getver&url=/a.html&lock=0&version=1.9\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runReply(c.body, Script::document).version, c.version);
  }
}

// u1 loses the lock three ways; each time the next put or unlock of u1 says
// who took it and when, and field 321 lists it until u1 acts on the document.
TEST_P(SiteCommandsOnStores, AHolderLearnsOfALostLockOnTheNextPutOrUnlock) {
  put("/a.html", "<p>a</p>");
  struct Case {
    const char* name;
    std::function<void()> lose;
    std::string how;
  } cases[] = {
      {"broken", [&] { run("cmd=updatedb&breaklock=1&url=/a.html&usr=u2\r\n", Script::database); },
       "broken"},
      {"taken over once expired",
       [&] {
         setSetting("lock-expiry", "10");
         context.now += 11;
         run("cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n");
         setSetting("lock-expiry", "0");
         run("cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n");
       },
       "taken over"},
      {"released once expired",
       [&] {
         setSetting("lock-expiry", "10");
         context.now += 11;
         run("cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n");
         setSetting("lock-expiry", "0");
       },
       "released"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.now += 100;
    ASSERT_EQ(run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n"),
              "locked by u1 since " + formatTime(context.now) + "\n");
    EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), "-\n");
    context.now += 5;
    c.lose();
    std::string when = formatTime(context.now);
    std::string lost = "your lock on /a.html was " + c.how + " by u2 at " + when;
    EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"),
              "u1\tu2\t" + when + "\t" + c.how + "\n");
    context.now += 5;
    EXPECT_EQ(put("/a.html", "<p>u1</p>"),
              error(errLockBroken) + lost + "; lock it again to check in\r\n");
    EXPECT_EQ(live("a.html"), "<p>a</p>");
    EXPECT_FALSE(startsWith(put("/a.html", "<p>u3</p>", "u3"), "ZV_ERROR"))
        << "others are not held up";
    EXPECT_FALSE(startsWith(put("/a.html", "<p>a</p>", "u3"), "ZV_ERROR"));
    EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=0&usr=u1\r\n"),
              error(errLockBroken) + lost + "\r\n");
    EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), "-\n") << "told once";
    EXPECT_EQ(run("cmd=handlelock&url=/a.html&lock=0&usr=u1\r\n"), "not locked\n");
    EXPECT_FALSE(startsWith(put("/a.html", "<p>a</p>"), "ZV_ERROR"));
  }
}

TEST_P(SiteCommandsOnStores, LockingAgainSettlesALostLockAndOwnBreaksAreNone) {
  put("/a.html", "<p>a</p>");
  run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n");
  run("cmd=updatedb&breaklock=1&url=/a.html&usr=u1\r\n", Script::database);
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), "-\n") << "u1 broke its own lock";
  run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n");
  run("cmd=updatedb&breaklock=1&url=/a.html&usr=u2\r\n", Script::database);
  run("cmd=handlelock&url=/a.html&lock=1&usr=u3\r\n");
  run("cmd=updatedb&breaklock=1&url=/a.html&usr=u2\r\n", Script::database);
  std::string when = formatTime(context.now);
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"),
            "u3\tu2\t" + when + "\tbroken\nu1\tu2\t" + when + "\tbroken\n");
  run("cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n");
  EXPECT_ERROR(put("/a.html", "<p>u3</p>", "u3"), errLocked) << "the holder named first";
  run("cmd=handlelock&url=/a.html&lock=0&usr=u2\r\n");
  EXPECT_ERROR(put("/a.html", "<p>u3</p>", "u3"), errLockBroken);
  EXPECT_EQ(run("cmd=getver&url=/a.html&lock=1&usr=u1\r\n"), "<p>a</p>");
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), "u3\tu2\t" + when + "\tbroken\n");
  EXPECT_EQ(put("/a.html", "<p>u1</p>"), "1.2\n");
  EXPECT_EQ(run("cmd=mv&url=/a.html&newurl=/b.html&usr=u1"), "moved /a.html to /b.html\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/b.html\r\n"), "u3\tu2\t" + when + "\tbroken\n")
      << "the record follows its document";
}

// A site from before the lost_locks table (schema version 0) is upgraded when
// it is opened: the losses its activity tells of and nobody settled are kept,
// and go on as on a new site. A database from a newer zvsite is refused.
TEST_F(SiteCommandsTest, AnOlderSiteDatabaseUpgradesOnOpenAndKeepsItsLostLocks) {
  put("/a.html", "<p>a</p>");
  put("/b.html", "<p>b</p>");
  auto lockAndLose = [&](const std::string& url, const std::string& holder) {
    run("cmd=handlelock&url=" + url + "&lock=1&usr=" + holder + "\r\n");
    run("cmd=updatedb&breaklock=1&url=" + url + "&usr=u2\r\n", Script::database);
  };
  lockAndLose("/a.html", "u1");
  lockAndLose("/a.html", "u3");
  run("cmd=handlelock&url=/a.html&lock=1&usr=u3\r\n");
  context.now += 60;
  lockAndLose("/b.html", "u1");
  std::string a = "u1\tu2\t" + formatTime(start) + "\tbroken\n";
  std::string b = "u1\tu2\t" + formatTime(context.now) + "\tbroken\n";
  struct Case {
    const char* name;
    std::string sql;
    std::string why;  // "" when the site opens
  } cases[] = {
      {"version 0", "DROP TABLE lost_locks; PRAGMA user_version = 0;", ""},
      {"current", "", ""},
      {"newer", "PRAGMA user_version = 99;",
       "the site database has schema version 99, newer than this zvsite knows (" +
           std::to_string(SiteDatabase::schemaVersion) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alter(c.sql);
    std::string why;
    Site reopened;
    ASSERT_EQ(reopened.open(tmp.file("site"), why), c.why.empty()) << why;
    if (!c.why.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    std::string why2;
    ASSERT_TRUE(site.open(tmp.file("site"), why2)) << why2;
    EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), a) << "u3 settled by locking";
    EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/b.html\r\n"), b);
  }
  EXPECT_ERROR(put("/b.html", "<p>u1</p>"), errLockBroken);
  EXPECT_ERROR(run("cmd=handlelock&url=/b.html&lock=0&usr=u1\r\n"), errLockBroken);
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/b.html\r\n"), "-\n") << "cleared once told";
  EXPECT_EQ(run("cmd=getmeta&fieldid=321&url=/a.html\r\n"), a);
}

TEST_P(SiteCommandsOnStores, TheSiteLogListsItsChangesNewestFirst) {
  std::string created = run("cmd=getvcslog\r\n");
  put("/a.html", "one", "u1", "first");
  context.now += 10;
  put("/d/b.html", "two", "u2", "second");
  context.now += 10;
  run("cmd=mv&url=/a.html&newurl=/c.html&usr=u1");
  std::string t0 = formatTime(start), t1 = formatTime(start + 10), t2 = formatTime(start + 20);
  std::string moved = t2 + "\tu1\t/a.html;/c.html\tMove /a.html to /c.html\n";
  std::string second = t1 + "\tu2\t/d/b.html\tsecond\n";
  std::string first = t0 + "\tu1\t/a.html\tfirst\n";
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"all", "cmd=getvcslog\r\n", moved + second + first + created},
      {"empty url", "cmd=getvcslog&url=\r\n", moved + second + first + created},
      {"the last two", "cmd=getvcslog&count=2\r\n", moved + second},
      {"the last one", "cmd=getvcslog&count=1\r\n", moved},
      {"more than there are", "cmd=getvcslog&count=100000\r\n", moved + second + first + created},
      {"none", "cmd=getvcslog&count=0\r\n",
       error(errMalformed) + "count= is not a number from 1 to 100000\r\n"},
      {"too many", "cmd=getvcslog&count=100001\r\n",
       error(errMalformed) + "count= is not a number from 1 to 100000\r\n"},
      {"not a number", "cmd=getvcslog&count=two\r\n",
       error(errMalformed) + "count= is not a number from 1 to 100000\r\n"},
      {"one document's log is as it was", "cmd=getvcslog&url=/c.html\r\n",
       "1.2\t" + t2 + "\tu1\tMove /a.html to /c.html\n1.1\t" + t0 + "\tu1\tfirst\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.body), c.reply);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SiteCommandsOnStores, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PostgreSQL" : "Embedded";
                         });

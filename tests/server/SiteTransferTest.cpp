// zvsite export-git and zvsite migrate as a person runs them, on a site
// whose history has several authors, times, moves, removals, folders and
// executable documents, with locks, a broken lock, settings and activity:
// the history written out and read back with plain git; the same history
// made again from its record of changes, which must give the same commit ids
// (what lets every store export alike); the site copied whole to a new
// embedded site, into a private PostgreSQL cluster and back, with writers
// kept out meanwhile and nothing left behind by a failure.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "server/store/HistoryExport.h"
#include "server/store/SiteStore.h"
#include "server/store/SiteWriter.h"
#include "tests/server/SiteFixture.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

using Tool = ZvsiteServer::ToolRun;

Tool zvsite(const std::vector<std::string>& args) { return ZvsiteServer::tool(args, ""); }

// Every commit of `gitDir`'s main, newest first: id, author, address, time,
// message, and the files each touched with their modes.
std::string gitLog(const std::string& gitDir) {
  CommandOutput log = runCommand("git -C '" + gitDir +
                                 "' log --format='%H %an <%ae> %at %s' --raw --no-abbrev main");
  return log.status == 0 ? log.text : "<git log failed>";
}

class SiteTransferTest : public SiteFixture {
 protected:
  SiteTransferTest() : SiteFixture("zv-transfer") {}

  void SetUp() override {
    SiteFixture::SetUp();
    // Every kind of change a history holds, by two users at different times.
    const std::string steps[] = {
        "cmd=put&url=/a.html&usr=u1&msg=first page&fmode=33188&content=<p>a</p>" + zero,
        "cmd=put&url=/sub/deep/b.txt&usr=u2&msg=deep&fmode=33188&content=b" + zero,
        "cmd=put&url=/run.cgi&usr=u1&msg=a script&fmode=33261&content=#!/bin/sh" + zero,
        "cmd=put&url=/a.html&usr=u2&msg=second version&fmode=33188&content=<p>a2</p>" + zero,
        "cmd=mv&url=/sub/deep/b.txt&newurl=/b.txt&usr=u1",
        "cmd=remove&url=/run.cgi&usr=u2&all=0",
        "cmd=put&url=/sub&usr=u1&msg=a file where a folder was&fmode=33188&content=s" + zero,
        // An executable document, locks, and below a broken one.
        "cmd=put&url=/private.txt&usr=u2&msg=mine&fmode=33261&content=p" + zero,
        "cmd=handlelock&url=/a.html&lock=1&usr=u1",
        "cmd=handlelock&url=/b.txt&lock=1&usr=u2",
    };
    for (const std::string& step : steps) {
      context.now += 61;
      ScriptReply reply = runReply(step + "\r\n", Script::document);
      ASSERT_EQ(reply.body.find("ZV_ERROR"), std::string::npos) << step << reply.body;
    }
    context.now += 61;
    runReply("cmd=updatedb&breaklock=1&url=/b.txt&usr=u1\r\n", Script::database);
    site.database().setSetting("lock-expiry", "3600");
    site.database().setSetting("email", "web@example.org");
  }

  std::string head() {
    std::string why;
    std::string id = site.history().head(why);
    EXPECT_EQ(why, "");
    return id;
  }
};

TEST_F(SiteTransferTest, ExportGitWritesEveryVersionForPlainGit) {
  std::string out = tmp.file("export.git");
  Tool run = zvsite({"export-git", tmp.file("site"), out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(head()), std::string::npos) << run.out;
  std::string exported = gitLog(out);
  EXPECT_EQ(exported, gitLog(tmp.file("site/.zv/history.git")));
  // Nine commits: the sample page and the eight changes, each with its author.
  for (const char* expected : {"u1 <u1> 1800000427 a file where a folder was", "u2 <u2> 1800000366",
                               "100755", "u1 <u1> 1800000305 Move /sub/deep/b.txt to /b.txt",
                               "u2 <u2> 1800000122 deep", "zvsite <zvsite>"})
    EXPECT_NE(exported.find(expected), std::string::npos) << expected << "\n" << exported;
  EXPECT_EQ(runCommand("git -C '" + out + "' rev-list --count main").text, "9\n");
  CommandOutput fsck = runCommand("git -C '" + out + "' fsck --strict --no-dangling 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
  // A clone gives the live site's documents.
  CommandOutput clone = runCommand("git clone -q '" + out + "' '" + tmp.file("work") + "' 2>&1");
  ASSERT_EQ(clone.status, 0) << clone.text;
  for (const char* name : {"a.html", "b.txt", "sub"})
    EXPECT_EQ(readFile(tmp.file("work/") + name), readFile(tmp.file("site/docs/") + name)) << name;
  // No remote leads back into the site.
  EXPECT_EQ(runCommand("git -C '" + out + "' remote").text, "");
}

TEST_F(SiteTransferTest, ExportGitRefusesATakenDestinationAndLeavesNothingOnFailure) {
  ASSERT_TRUE(writeFile(tmp.file("taken"), "mine"));
  mkdir(tmp.file("full").c_str(), 0755);
  ASSERT_TRUE(writeFile(tmp.file("full/keep"), "mine"));
  mkdir(tmp.file("empty").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"export-git", tmp.file("site"), tmp.file("taken")}, 1},
      {{"export-git", tmp.file("site"), tmp.file("full")}, 1},
      {{"export-git", tmp.file("nothing"), tmp.file("new.git")}, 1},
      {{"export-git", tmp.file("site"), tmp.file("no/such/folder/new.git")}, 1},
      // Inside the site, a copy of its history could be served to anyone.
      {{"export-git", tmp.file("site"), tmp.file("site/docs/history.git")}, 1},
      {{"export-git", tmp.file("site")}, 2},
  };
  std::vector<std::string> before = directoryEntries(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Tool run = zvsite(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, 8), "zvsite: ") << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(directoryEntries(tmp.path()), before);
  }
  EXPECT_EQ(readFile(tmp.file("taken")), "mine");
  EXPECT_EQ(readFile(tmp.file("full/keep")), "mine");
  EXPECT_EQ(directoryEntries(tmp.file("site/docs")).size(), 5u);
  // An empty folder is taken as the destination.
  Tool run = zvsite({"export-git", tmp.file("site"), tmp.file("empty")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(runCommand("git -C '" + tmp.file("empty") + "' rev-parse main").text, head() + "\n");
}

TEST_F(SiteTransferTest, AHistoryMadeAgainFromItsChangesHasTheSameCommitIds) {
  ChangeSource source;
  std::string why, madeHead;
  ASSERT_TRUE(historyChanges(site.history(), source, why)) << why;
  size_t count = 0;
  ASSERT_TRUE(replayHistory(source, tmp.file("again.git"), madeHead, count, why)) << why;
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(madeHead, head());
  EXPECT_EQ(gitLog(tmp.file("again.git")), gitLog(tmp.file("site/.zv/history.git")));
}

// Everything a site holds, as its store reads it, in one text to compare;
// the change a version names is left out (a commit id in one store, a
// number in the other: export-git compares those).
std::string contentsOf(const std::string& dir) {
  std::string why;
  std::unique_ptr<SiteStore> store = openSiteStore(dir, why);
  if (!store) return "<" + why + ">";
  std::string text;
  for (const auto& [name, value] : store->settings())
    text += "setting " + name + "=" + value + "\n";
  for (const auto& [path, lock] : store->locks())
    text += "lock " + path + " " + lock.holder + " " + std::to_string(lock.since) + "\n";
  for (const auto& [path, head] : store->documents("")) {
    for (const StoreVersion& v : store->versions(path))
      text += "version " + path + " " + std::to_string(v.number) + " " + v.blob + " " +
              std::to_string(v.size) + " " + std::to_string(v.mode) + " " + std::to_string(v.time) +
              " " + v.user + " " + v.message + "\n";
    for (const StoreLostLock& lost : store->lostLocks(path))
      text += "lost " + path + " " + lost.holder + " " + lost.by + " " + lost.how + " " +
              std::to_string(lost.time) + "\n";
  }
  for (const StoreEvent& e : store->events(""))
    text += "event " + std::to_string(e.time) + " " + e.user + " " + e.action + " " + e.path + " " +
            e.detail + "\n";
  return text;
}

TEST_F(SiteTransferTest, MigrateCopiesTheSiteWholeAndLeavesTheSourceAsItWas) {
  std::string before = contentsOf(tmp.file("site"));
  // What the store must carry besides the history is there to carry.
  for (const char* expected : {"lock a.html u1", "lost b.txt u2 u1 broken",
                               "setting email=", "version private.txt 1", " 493 ", "event "})
    EXPECT_NE(before.find(expected), std::string::npos) << expected << "\n" << before;
  Tool run = zvsite({"migrate", tmp.file("site"), "--to", tmp.file("copy")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(contentsOf(tmp.file("copy")), before);
  EXPECT_EQ(contentsOf(tmp.file("site")), before);
  EXPECT_EQ(gitLog(tmp.file("copy/.zv/history.git")), gitLog(tmp.file("site/.zv/history.git")));
  for (const char* name : {"a.html", "b.txt", "sub", "private.txt"}) {
    struct stat copied {
    }, original{};
    ASSERT_EQ(stat(tmp.file(std::string("copy/docs/") + name).c_str(), &copied), 0) << name;
    ASSERT_EQ(stat(tmp.file(std::string("site/docs/") + name).c_str(), &original), 0) << name;
    EXPECT_EQ(copied.st_mode, original.st_mode) << name;
    EXPECT_EQ(readFile(tmp.file(std::string("copy/docs/") + name)),
              readFile(tmp.file(std::string("site/docs/") + name)));
  }
  Tool check = zvsite({"check", tmp.file("copy")});
  EXPECT_EQ(check.status, 0) << check.out;
  // Back again: a copy of the copy is the same site too.
  ASSERT_EQ(zvsite({"migrate", tmp.file("copy"), "--to", tmp.file("again")}).status, 0);
  EXPECT_EQ(contentsOf(tmp.file("again")), before);
}

TEST_F(SiteTransferTest, MigrateWaitsForTheWriterAndKeepsItOutUntilDone) {
  Tool run;
  std::thread migration;
  {
    Site::WriteLock writing(site);
    ASSERT_TRUE(writing.held());
    migration = std::thread([&] {
      run = zvsite({"migrate", tmp.file("site"), "--to", tmp.file("copy")});
    });
    // Not a measure of speed: the migration may not start while a write is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{"site"});
  }
  // The write lock is released: the migration goes on.
  migration.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(contentsOf(tmp.file("copy")), contentsOf(tmp.file("site")));
}

TEST_F(SiteTransferTest, AFailedMigrationLeavesNothingAtTheDestination) {
  // A blob the history names is gone: the copy cannot be made.
  std::optional<StoreVersion> first = site.database().version("a.html", 1);
  ASSERT_TRUE(first);
  std::string object = tmp.file("site/.zv/history.git/objects/" + first->blob.substr(0, 2) + "/" +
                                first->blob.substr(2));
  ASSERT_EQ(unlink(object.c_str()), 0) << object;
  std::string before = contentsOf(tmp.file("site"));
  Tool run = zvsite({"migrate", tmp.file("site"), "--to", tmp.file("copy")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not migrated"), std::string::npos) << run.err;
  EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{"site"});
  EXPECT_EQ(contentsOf(tmp.file("site")), before);
  // A taken destination is refused before anything is read.
  ASSERT_TRUE(writeFile(tmp.file("taken"), "mine"));
  EXPECT_EQ(zvsite({"migrate", tmp.file("site"), "--to", tmp.file("taken")}).status, 1);
  EXPECT_EQ(readFile(tmp.file("taken")), "mine");
  EXPECT_EQ(zvsite({"migrate", tmp.file("site"), "--to", tmp.file("site/docs/copy")}).status, 1);
  EXPECT_EQ(directoryEntries(tmp.file("site/docs")).size(), 5u);
  EXPECT_EQ(zvsite({"migrate", tmp.file("site")}).status, 2);
}

TEST_F(SiteTransferTest, MigrateIntoPostgresqlAndBackKeepsEveryVersionLockAndSetting) {
  PostgresCluster& pg = PostgresCluster::shared();
  if (!pg.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(pg.start(why) && pg.createDatabase("transfer", why)) << why;
  std::string history = gitLog(tmp.file("site/.zv/history.git"));
  std::string before = contentsOf(tmp.file("site"));

  Tool into = zvsite({"migrate", tmp.file("site"), "--to", pg.connectionString("transfer")});
  ASSERT_EQ(into.status, 0) << into.err;
  // A writer that had the site open before fails rather than write where
  // the site no longer reads.
  EXPECT_THROW({ SiteWriter late(site); }, StoreError);
  // The folder names the site in PostgreSQL now, which holds all of it.
  std::unique_ptr<SiteStore> moved = openSiteStore(tmp.file("site"), why);
  ASSERT_TRUE(moved) << why;
  EXPECT_EQ(moved->embedded(), nullptr);
  moved.reset();
  EXPECT_EQ(contentsOf(tmp.file("site")), before);
  // Its history exports to the very commits the embedded site had.
  Tool exported = zvsite({"export-git", tmp.file("site"), tmp.file("from-pg.git")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(gitLog(tmp.file("from-pg.git")), history);

  Tool back = zvsite({"migrate", tmp.file("site"), "--to", tmp.file("back")});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(contentsOf(tmp.file("back")), before);
  EXPECT_EQ(gitLog(tmp.file("back/.zv/history.git")), history);
  EXPECT_EQ(zvsite({"check", tmp.file("back")}).status, 0);

  // A second site of the same name is refused, and the folder stays embedded.
  Tool again = zvsite({"migrate", tmp.file("back"), "--to", pg.connectionString("transfer")});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already"), std::string::npos) << again.err;
  std::unique_ptr<SiteStore> kept = openSiteStore(tmp.file("back"), why);
  ASSERT_TRUE(kept) << why;
  EXPECT_NE(kept->embedded(), nullptr);
  // Under another name it goes in whole, or not at all when it cannot.
  Tool renamed = zvsite(
      {"migrate", tmp.file("back"), "--to", pg.connectionString("transfer"), "--name", "second"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(contentsOf(tmp.file("back")), before);
}

TEST_F(SiteTransferTest, MigrateOutOfPostgresqlWaitsForTheSitesWriter) {
  PostgresCluster& pg = PostgresCluster::shared();
  if (!pg.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(pg.start(why) && pg.createDatabase("held", why)) << why;
  Tool into = zvsite({"migrate", tmp.file("site"), "--to", pg.connectionString("held")});
  ASSERT_EQ(into.status, 0) << into.err;
  // A writer of the site in PostgreSQL holds the site's row, as every write does.
  std::unique_ptr<PGconn, void (*)(PGconn*)> writer(
      PQconnectdb(pg.connectionString("held").c_str()), PQfinish);
  ASSERT_EQ(PQstatus(writer.get()), CONNECTION_OK) << PQerrorMessage(writer.get());
  auto exec = [&](const char* sql) {
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(writer.get(), sql), PQclear);
    return PQresultStatus(result.get());
  };
  ASSERT_EQ(exec("BEGIN"), PGRES_COMMAND_OK);
  ASSERT_EQ(exec("SELECT id FROM sites WHERE name = 'demo' FOR UPDATE"), PGRES_TUPLES_OK);
  Tool out;
  std::thread migration([&] {
    out = zvsite({"migrate", tmp.file("site"), "--to", tmp.file("copy")});
  });
  // Not a measure of speed: the migration may not read while a write is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{"site"});
  EXPECT_EQ(exec("COMMIT"), PGRES_COMMAND_OK);
  migration.join();
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(contentsOf(tmp.file("copy")), contentsOf(tmp.file("site")));
}

TEST_F(SiteTransferTest, AFailedMigrationIntoPostgresqlLeavesNoSiteInTheDatabase) {
  PostgresCluster& pg = PostgresCluster::shared();
  if (!pg.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(pg.start(why) && pg.createDatabase("failed", why)) << why;
  // The newest version's blob is gone: the copy fails after its site row and
  // all but the last changes are written, inside the one transaction.
  std::optional<StoreVersion> last = site.database().head("private.txt");
  ASSERT_TRUE(last);
  std::string object = tmp.file("site/.zv/history.git/objects/" + last->blob.substr(0, 2) + "/" +
                                last->blob.substr(2));
  ASSERT_EQ(unlink(object.c_str()), 0) << object;
  std::string before = contentsOf(tmp.file("site"));
  Tool run = zvsite({"migrate", tmp.file("site"), "--to", pg.connectionString("failed")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not migrated"), std::string::npos) << run.err;
  struct stat status {};
  EXPECT_NE(stat(tmp.file("site/.zv/store.conf").c_str(), &status), 0);
  EXPECT_EQ(contentsOf(tmp.file("site")), before);
  std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(pg.connectionString("failed").c_str()),
                                                PQfinish);
  ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> sites(
      PQexec(db.get(), "SELECT count(*) FROM sites"), PQclear);
  ASSERT_EQ(PQresultStatus(sites.get()), PGRES_TUPLES_OK) << PQerrorMessage(db.get());
  EXPECT_STREQ(PQgetvalue(sites.get(), 0, 0), "0");
}

}  // namespace

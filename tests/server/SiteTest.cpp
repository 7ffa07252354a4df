/*
 * Tests the embedded Site, which keeps a git history in .zv/history.git, an SQLite index in
 * .zv/site.db and live copies of the documents under docs/. Requests go through SiteCommands on
 * the fixture's site at a fixed time. Most tests damage one of the three parts directly, through
 * files, SQL or commits that skip the index, then expect check to name the disagreement and a
 * repair, catchUp or the next write to restore agreement. Later tests cover packing the history:
 * maintain, packing during writes, what a killed packer leaves, and reading or writing while
 * another Site object packs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/store/Site.h"
#include "server/commands/SiteCommands.h"
#include "server/store/SiteTime.h"
#include "server/view/ViewQueries.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempDir.h"

namespace {

// One NUL byte, which ends a put's content on the wire.
const std::string zero(1, '\0');

// A fresh site in a scratch folder for each test, with its clock fixed so the times in replies can
// be predicted.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.made());
    std::string why;
    ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
    ASSERT_TRUE(site.open(dir, why)) << why;
    context.now = 1800000000;
  }

  // Returns only the reply's body. The body goes to the parser as given, and some tests below send
  // theirs without the closing CRLF.
  std::string run(const std::string& body) {
    WireRequest request;
    request.parse(body.data(), body.size());
    return SiteCommands(site, context).run(request).body;
  }

  // Puts as u1 with no message; the reply of a successful put is the new version, for example
  // "1.1\n" for a new document.
  std::string put(const std::string& url, const std::string& content) {
    return run("cmd=put&url=" + url + "&usr=u1&content=" + content + zero + "\r\n");
  }

  // Commits straight to the history, as a write that died before it reached
  // the index would have left it.
  std::string commitOnly(const std::vector<SiteHistory::Change>& changes) {
    // The conflict flag is not looked at; only success and the new commit's id matter here.
    std::string id, why;
    bool conflict = false;
    EXPECT_TRUE(site.history().commit(changes, "u9", context.now, "half done", id, conflict, why))
        << why;
    return id;
  }
  std::string commitOnly(const std::string& path, const std::string& content) {
    SiteHistory::Change change;
    change.path = path;
    change.content = content;
    return commitOnly(std::vector<SiteHistory::Change>{change});
  }

  // Runs a check with or without repair. `remaining` receives what the check left unrepaired, and
  // the return value is every finding.
  std::vector<std::string> check(bool repair, std::vector<std::string>* remaining = nullptr) {
    std::vector<std::string> found, left;
    std::string why;
    EXPECT_TRUE(site.check(repair, found, left, why)) << why;
    if (remaining != nullptr) *remaining = left;
    return found;
  }

  // The live copy's bytes as served from docs/.
  std::string live(const std::string& path) { return readFile(dir + "/docs/" + path); }

  TempDir tmp{"zv-site"};
  std::string dir = tmp.file("site");
  Site site;
  RequestContext context;
};

// Findings carry more text than the tests match on, so a line only has to contain the text.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST_F(SiteTest, ANewSiteHasOneSamplePageAndIsSound) {
  EXPECT_TRUE(Site::isSite(dir));
  EXPECT_NE(live("index.html").find("<title>demo</title>"), std::string::npos);
  EXPECT_TRUE(check(false).empty());
  std::string why;
  // A second create in the same folder fails, because the folder is no longer empty.
  EXPECT_FALSE(Site::create(dir, "again", "zvsite", why));
  EXPECT_NE(why.find("not empty"), std::string::npos);
}

TEST_F(SiteTest, AFailedCreateLeavesNothingBehind) {
  std::string blocked = tmp.file("blocked");
  ASSERT_TRUE(writeFile(blocked, "a file where the site's folder would go"));
  std::string why;
  // A site cannot be created below a plain file. An existing empty folder, however, is taken as
  // the site's folder.
  EXPECT_FALSE(Site::create(blocked + "/site", "x", "zvsite", why));
  std::string empty = tmp.file("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  ASSERT_TRUE(Site::create(empty, "x", "zvsite", why)) << why;
  EXPECT_TRUE(Site::isSite(empty));
}

// A commit made only to the history leaves the index and the live copy at "one", and check reports
// the gap.
TEST_F(SiteTest, AChangeTheIndexMissedIsIndexedByTheNextWrite) {
  put("/a.txt", "one");
  commitOnly("a.txt", "two");
  EXPECT_EQ(live("a.txt"), "one");
  EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0\r\n"), "one");
  std::vector<std::string> found = check(false);
  EXPECT_TRUE(mentions(found, "the index stops short of the history's last change"))
      << found.size();
  // The next write, though to another document, first indexes the missed commit: a.txt becomes
  // version 1.2 by u9 with message "half done".
  EXPECT_EQ(put("/b.txt", "b"), "1.1\n");
  EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0\r\n"), "two");
  EXPECT_EQ(live("a.txt"), "two");
  std::string log = run("cmd=getvcslog&url=/a.txt\r\n");
  // The first tab-separated field of the newest log line is its version.
  EXPECT_EQ(log.substr(0, log.find('\t')), "1.2");
  EXPECT_NE(log.find("\tu9\thalf done\n"), std::string::npos);
  EXPECT_TRUE(check(false).empty());
}

// Locks are held by u9 on two documents; then, in the history only, one is removed and the other
// moved to there.txt.
TEST_F(SiteTest, LocksEndAsTheWholeWriteWouldHaveLeftThemWhenOnlyTheHistoryHasIt) {
  put("/gone.txt", "g");
  put("/moved.txt", "m");
  run("cmd=handlelock&url=/gone.txt&lock=1&usr=u9\r\n");
  run("cmd=handlelock&url=/moved.txt&lock=1&usr=u9\r\n");
  SiteHistory::Change removal;
  removal.path = "gone.txt";
  removal.remove = true;
  commitOnly(std::vector<SiteHistory::Change>{removal});
  SiteHistory::Change from = removal, to;
  from.path = "moved.txt";
  to.path = "there.txt";
  // The blob of the same bytes "m", so the history records a move rather than new content.
  to.blob = site.history().blobId("m");
  commitOnly({from, to});

  EXPECT_EQ(put("/other.txt", "o"), "1.1\n");
  EXPECT_TRUE(check(false).empty());
  // getmeta field 303 replies with holder, tab, time and newline; u9's lock followed the move to
  // there.txt.
  std::string held = "u9\t" + formatTime(context.now) + "\n";
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/there.txt\r\n"), held);
  // gone.txt was removed, so a put starts it anew at 1.1, and u9's lock on it has ended.
  EXPECT_EQ(put("/gone.txt", "again"), "1.1\n");

  // A rebuild replays the old removal and move; today's locks stay.
  run("cmd=handlelock&url=/gone.txt&lock=1&usr=u1\r\n");
  // Dropping other.txt from the index only makes the index disagree with the history, so the
  // repair rebuilds the index by replaying every commit.
  site.database().removeDocument("other.txt");
  std::vector<std::string> remaining;
  EXPECT_FALSE(check(true, &remaining).empty());
  EXPECT_TRUE(remaining.empty());
  // The replay moves u9's old lock to there.txt again but keeps u1's newer lock on gone.txt.
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/there.txt\r\n"), held);
  EXPECT_EQ(run("cmd=getmeta&fieldid=303&url=/gone.txt\r\n"),
            "u1\t" + formatTime(context.now) + "\n");
}

// Indexes a history-only commit inside a transaction without publishing it, as a writer stopped
// between indexing and publishing would leave things. catchUp then writes the live copy.
TEST_F(SiteTest, AnInterruptedPublicationIsFinished) {
  put("/a.txt", "one");
  std::string id = commitOnly("a.txt", "two");
  SiteDatabase& db = site.database();
  db.begin();
  std::string why;
  ASSERT_TRUE(site.index(id, {}, why)) << why;
  db.commit();
  EXPECT_EQ(live("a.txt"), "one");
  EXPECT_TRUE(mentions(check(false), "publishing /a.txt was interrupted"));
  ASSERT_TRUE(site.catchUp(why)) << why;
  EXPECT_EQ(live("a.txt"), "two");
  EXPECT_TRUE(check(false).empty());
}

// Each damage below is of a different kind. Without repair every finding remains; one repair
// clears them all.
TEST_F(SiteTest, CheckFindsEveryDisagreementAndRepairsIt) {
  put("/a.txt", "aaa");
  put("/sub/b.txt", "bbb");
  put("/c.txt", "ccc");
  put("/d.txt", "ddd");
  ASSERT_TRUE(writeFile(dir + "/docs/a.txt", "tampered"));
  ASSERT_EQ(chmod((dir + "/docs/c.txt").c_str(), 0600), 0);
  ASSERT_EQ(unlink((dir + "/docs/d.txt").c_str()), 0);
  ASSERT_TRUE(writeFile(dir + "/docs/sub/stray.txt", "not in the history"));
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/docs/link").c_str()), 0);
  // A scratch file as a publishing write leaves it in .zv/tmp.
  ASSERT_TRUE(writeFile(dir + "/.zv/tmp/publish.1.2.3", "half"));
  // A lock on a path that has no document.
  site.database().setLock("gone.txt", {"u2", 1});
  // Drops b.txt from the index only; the history still holds it.
  site.database().removeDocument("sub/b.txt");

  std::vector<std::string> remaining;
  std::vector<std::string> found = check(false, &remaining);
  EXPECT_EQ(remaining, found);
  const char* expected[] = {
      "/a.txt differs from its version 1",
      "/c.txt has permission bits 0600 instead of 0644",
      "/d.txt is missing from the live site",
      "/sub/stray.txt is on the live site but not in the history",
      "/link is not a plain file",
      "scratch file publish.1.2.3 was left by an interrupted write",
      "a lock on /gone.txt, which is not a document",
      "the index disagrees with the history about /sub/b.txt",
  };
  for (const char* text : expected) EXPECT_TRUE(mentions(found, text)) << text;

  found = check(true, &remaining);
  EXPECT_FALSE(found.empty());
  for (const std::string& left : remaining) ADD_FAILURE() << left;
  EXPECT_TRUE(check(false).empty());
  EXPECT_EQ(live("a.txt"), "aaa");
  EXPECT_EQ(live("d.txt"), "ddd");
  EXPECT_EQ(run("cmd=getver&url=/sub/b.txt&lock=0\r\n"), "bbb");
  // The symlink itself is gone after repair, and its target outside the site is untouched.
  EXPECT_EQ(access((dir + "/docs/link").c_str(), F_OK), -1);
  std::vector<std::string> aside = directoryEntries(dir + "/.zv/lost-found");
  // The repair puts aside what it found in one lost-found folder, where the stray file keeps its
  // path inside docs.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(dir + "/.zv/lost-found/" + aside[0] + "/sub/stray.txt"), "not in the history");
}

// What a writer killed at some step leaves behind: check reports it, the next
// write clears it (no live writer can own it then), and so does a repair.
TEST_F(SiteTest, WhatAKilledWriteLeftIsClearedByTheNextWrite) {
  // Three leftovers a killed writer could leave: a ref lock, a temporary object and a publishing
  // scratch file. Each loop clears one first by a write, then again by a repair.
  struct Leftover {
    const char* file;
    const char* content;
    const char* finding;
  } leftovers[] = {
      {"/.zv/history.git/refs/heads/main.lock", "0123456789012345678901234567890123456789\n",
       "lock file refs/heads/main.lock in the history"},
      {"/.zv/history.git/objects/tmp_object_git2_a1b2c3", "x\x9c half",
       "half-written object objects/tmp_object_git2_a1b2c3 in the history"},
      {"/.zv/tmp/publish.4.5.6", "half", "scratch file publish.4.5.6"},
  };
  // Each pass puts a.txt once, so the replies are 1.1, 1.2 and 1.3.
  int version = 1;
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.file);
    std::string path = dir + leftover.file;
    ASSERT_TRUE(writeFile(path, leftover.content));
    EXPECT_TRUE(mentions(check(false), leftover.finding));
    EXPECT_EQ(put("/a.txt", "x" + std::to_string(version)), "1." + std::to_string(version) + "\n");
    ++version;
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_TRUE(check(false).empty());

    // Made again, empty this time, so the repair path is tested apart from the write.
    ASSERT_TRUE(writeFile(path, ""));
    std::vector<std::string> remaining;
    EXPECT_TRUE(mentions(check(true, &remaining), leftover.finding));
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
  }
}

// A commit writes its objects unsynced, so a machine that stopped may have
// left one torn under its final name; committing the same bytes again must
// write it anew rather than take it for written. A whole object is kept.
TEST_F(SiteTest, AnObjectAStoppedMachineLeftTornIsWrittenAgain) {
  // Two torn forms of one object file: an empty file and a few bytes cut short.
  struct Torn {
    const char* name;
    std::string bytes;
  } torn[] = {{"empty", ""}, {"cut short", std::string("x\x01\x4b\xca", 4)}};
  int version = 0;
  for (const Torn& object : torn) {
    SCOPED_TRACE(object.name);
    std::string content = std::string("torn ") + object.name;
    // The object's id, worked out without writing it; git keeps a loose object under a folder
    // named by its first two hex digits, with the rest as the file name.
    std::string id = site.history().blobId(content);
    std::string folder = dir + "/.zv/history.git/objects/" + id.substr(0, 2);
    // The folder may already exist from another object, so the result is not checked.
    mkdir(folder.c_str(), 0755);
    ASSERT_TRUE(writeFile(folder + "/" + id.substr(2), object.bytes));
    ++version;
    // The put commits bytes whose object file is torn already; the object must then read back
    // whole and the live copy must match.
    EXPECT_EQ(put("/t.txt", content), "1." + std::to_string(version) + "\n");
    std::string back, why;
    EXPECT_TRUE(site.history().readBlob(id, back, why)) << why;
    EXPECT_EQ(back, content);
    EXPECT_EQ(live("t.txt"), content);
  }

  // By now "torn empty" has been written whole. Putting the same bytes again (version 1.3) must
  // keep that file, and an unchanged inode shows it was not replaced.
  std::string first = site.history().blobId("torn empty");
  std::string path = dir + "/.zv/history.git/objects/" + first.substr(0, 2) + "/" + first.substr(2);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(put("/t.txt", "torn empty"), "1.3\n");
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(check(false).empty());
}

// fmode carries the file-type bits with the mode. After a.txt is rebuilt from the history it reads
// 0644, and b.txt reads 0755, the two modes a git tree records for plain files.
TEST_F(SiteTest, RebuildingTheIndexKeepsPermissionsTheHistoryAgreesWith) {
  run("cmd=put&url=/a.txt&fmode=" + std::to_string(S_IFREG | 0640) + "&content=x" + zero + "\r\n");
  run("cmd=put&url=/b.txt&fmode=" + std::to_string(S_IFREG | 0750) + "&content=y" + zero + "\r\n");
  site.database().removeDocument("a.txt");
  std::vector<std::string> remaining;
  check(true, &remaining);
  for (const std::string& left : remaining) ADD_FAILURE() << left;
  EXPECT_EQ(run("cmd=getmeta&fieldid=305&url=/b.txt\r\n"), "0755\n");
  EXPECT_EQ(run("cmd=getmeta&fieldid=305&url=/a.txt\r\n"), "0644\n");
}

// git reads the history itself. The log is newest first; the rename sent no usr and is by
// "anonymous" with a generated subject, the put has an empty subject, and R100 marks a rename with
// unchanged content.
TEST_F(SiteTest, TheHistoryIsPlainGit) {
  put("/sub/a.txt", "one");
  run("cmd=rename&url=/sub/a.txt&newurl=/b.txt");
  CommandOutput log =
      runCommand("git -C '" + dir + "/.zv/history.git' log --format='%an|%s' --name-status");
  ASSERT_EQ(log.status, 0) << log.text;
  EXPECT_EQ(log.text,
            "anonymous|Rename /sub/a.txt to /b.txt\n\nR100\tsub/a.txt\tb.txt\n"
            "u1|\n\nA\tsub/a.txt\nzvsite|Create the site demo\n\nA\tindex.html\n");
}

// Whatever stands where a document should be, check reports it and one
// repair leaves the document published and the foreign thing in lost-found.
TEST_F(SiteTest, OneRepairClearsWhateverStandsInADocumentsWay) {
  // Each case puts a document and then puts something else in its place or in its folder's place.
  // The symlinks point at the site's own database and at a folder outside the site.
  std::string docs = dir + "/docs/";
  std::string outside = tmp.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(outside + "/l.html", "not the site's"));
  struct Case {
    const char* damage;
    std::string document;
    std::function<void()> make;
  } cases[] = {
      {"an empty folder at the document", "e.html",
       [&] {
         unlink((docs + "e.html").c_str());
         mkdir((docs + "e.html").c_str(), 0755);
       }},
      {"a folder with a file at the document", "f.html",
       [&] {
         unlink((docs + "f.html").c_str());
         mkdir((docs + "f.html").c_str(), 0755);
         writeFile(docs + "f.html/inner.txt", "inner");
       }},
      {"a symlink at the document", "s.html",
       [&] {
         unlink((docs + "s.html").c_str());
         symlink("../.zv/site.db", (docs + "s.html").c_str());
       }},
      {"a symlink instead of the document's folder", "sub/l.html",
       [&] {
         removeTree(docs + "sub");
         symlink(outside.c_str(), (docs + "sub").c_str());
       }},
      {"a file instead of the document's folder", "dir/p.html",
       [&] {
         removeTree(docs + "dir");
         writeFile(docs + "dir", "a file");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::string content = std::string("<p>") + c.damage + "</p>";
    ASSERT_EQ(put("/" + c.document, content), "1.1\n");
    c.make();
    EXPECT_FALSE(check(false).empty());
    std::vector<std::string> remaining;
    check(true, &remaining);
    for (const std::string& left : remaining) ADD_FAILURE() << left;
    EXPECT_EQ(live(c.document), content);
    EXPECT_TRUE(check(false).empty());
  }
  // The repair never wrote through the "sub" symlink into the outside folder.
  EXPECT_EQ(readFile(outside + "/l.html"), "not the site's");
  EXPECT_FALSE(directoryEntries(dir + "/.zv/lost-found").empty());
}

// A removal that a crash left pending, with a folder now at its place: the
// next write still works, and one repair leaves the site sound.
TEST_F(SiteTest, APendingRemovalBlockedByAFolderDoesNotStopLaterWrites) {
  // The document is removed properly, then a folder with a file is put at its place and the
  // removal is marked pending again, as a crash before the live file went would leave it.
  ASSERT_EQ(put("/gone.html", "<p>soon gone</p>"), "1.1\n");
  ASSERT_EQ(run("cmd=remove&url=/gone.html&usr=u1"), "removed /gone.html\n");
  std::string docs = dir + "/docs/";
  ASSERT_EQ(mkdir((docs + "gone.html").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(docs + "gone.html/inner.txt", "inner"));
  site.database().addPending("gone.html");
  // The pending removal fails on the folder, yet the unrelated put still succeeds as a new
  // document.
  EXPECT_EQ(put("/after.html", "<p>after</p>"), "1.1\n");
  site.database().addPending("gone.html");
  std::vector<std::string> remaining;
  EXPECT_FALSE(check(true, &remaining).empty());
  for (const std::string& left : remaining) ADD_FAILURE() << left;
  EXPECT_TRUE(check(false).empty());
}

// Rolls a site's database back to an older layout with raw SQLite: the four newer tables are
// dropped and the user_version is set to 2. Opening it must upgrade it to
// SiteDatabase::schemaVersion and keep the document rows.
TEST_F(SiteTest, ASiteFromBeforeTheLinksIndexGetsItWhenOpenedAndKeepsItsIndex) {
  ASSERT_EQ(put("/a.html", "<a href=\"b.html\">b</a>"), "1.1\n");
  // The tables as a site made before the links index and the checks has them.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.zv/site.db").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "DROP TABLE links; DROP TABLE unread; DROP TABLE checks;"
                         " DROP TABLE check_findings; PRAGMA user_version = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close(raw);

  Site reopened;
  std::string why;
  ASSERT_TRUE(reopened.open(dir, why)) << why;
  SiteDatabase& upgraded = reopened.database();
  EXPECT_EQ(upgraded.userVersion(), SiteDatabase::schemaVersion);
  ASSERT_TRUE(upgraded.head("a.html").has_value());
  // The links table comes back empty; opening does not read the existing pages' links.
  EXPECT_EQ(upgraded.linksTo("b.html"), std::vector<std::string>{});
  // Its HTML pages are noted unread: the sample page and a.html.
  auto unread = [&] {
    ViewQueries queries;
    long long count = -1;
    // A separate reader opened on the site's folder counts the pages not yet read.
    EXPECT_TRUE(queries.open(dir) && queries.unreadPages(count)) << queries.error();
    return count;
  };
  EXPECT_EQ(unread(), 2);
  // A write indexes the page's links in the new tables.
  std::string body = "cmd=put&url=/a.html&usr=u1&content=<a href=b.html>b</a>" + zero + "\r\n";
  WireRequest request;
  request.parse(body.data(), body.size());
  // Runs on the reopened Site, not on the fixture's, so the upgraded tables are the ones written.
  ASSERT_EQ(SiteCommands(reopened, context).run(request).body, "1.2\n");
  EXPECT_EQ(upgraded.linksTo("b.html"), std::vector<std::string>{"a.html"});
  EXPECT_EQ(unread(), 1);
  // Opening it again changes nothing.
  Site again;
  ASSERT_TRUE(again.open(dir, why)) << why;
  EXPECT_EQ(again.database().userVersion(), SiteDatabase::schemaVersion);
  EXPECT_EQ(again.database().linksTo("b.html"), std::vector<std::string>{"a.html"});
}

namespace {

// A text of `lines` lines that zlib cannot shrink much, the line `edit` says
// which version it is: versions differ in one line.
std::string edited(int lines, int edit) {
  std::string text;
  unsigned long long seed = 7;
  for (int line = 0; line < lines; ++line) {
    if (line == 3) {
      text += "edit " + std::to_string(edit) + "\n";
      continue;
    }
    for (int i = 0; i < 60; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // A linear congruential step; a letter from its high bits goes into each of 60 bytes per
      // line.
      text += static_cast<char>('a' + (seed >> 33) % 26);
    }
    text += "\n";
  }
  return text;
}

// -1 when the file cannot be stat'ed.
long long fileBytes(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// The whole packs of the history, by path.
std::vector<std::string> packFiles(const std::string& gitDir, const std::string& extension) {
  // Keeps names strictly longer than the extension that end in it, as full paths.
  std::vector<std::string> out;
  for (const std::string& name : directoryEntries(gitDir + "/objects/pack")) {
    if (name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      out.push_back(gitDir + "/objects/pack/" + name);
  }
  return out;
}

}  // namespace

TEST_F(SiteTest, MaintainPacksEveryVersionWithDeltasAndTheHistoryStaysReadable) {
  // Packing during writes is set to 0 here; the writes below leave their objects loose, as the
  // assertion after the rename shows.
  site.setAutoPack(0);
  constexpr int versions = 8;
  for (int edit = 1; edit <= versions; ++edit)
    ASSERT_EQ(put("/big.txt", edited(400, edit)), "1." + std::to_string(edit) + "\n");
  ASSERT_EQ(run("cmd=rename&url=/big.txt&newurl=/sub/moved.txt"),
            "renamed /big.txt to /sub/moved.txt\n");
  SiteHistory& history = site.history();
  ASSERT_GT(history.looseObjects(0), 0u);

  Site::MaintainReport report;
  std::string why;
  ASSERT_TRUE(site.maintain(report, why)) << why;
  EXPECT_TRUE(report.full);
  // More than three objects per version, from the commit, tree and blob of each of the eight puts,
  // plus the create and rename commits.
  EXPECT_GT(report.pack.objects, size_t{3 * versions});
  EXPECT_EQ(history.looseObjects(0), 0u);
  EXPECT_EQ(history.packCount(), 1u);
  std::string gitDir = dir + "/.zv/history.git";
  // One whole version and deltas: the pack is far smaller than two versions
  // compressed apart would be.
  std::vector<std::string> packs = packFiles(gitDir, ".pack");
  ASSERT_EQ(packs.size(), 1u);
  // Eight versions of incompressible text fit in less than one version's raw size, which only
  // deltas between versions can give.
  EXPECT_LT(fileBytes(packs[0]), static_cast<long long>(edited(400, 1).size()));

  CommandOutput fsck = runCommand("git -C '" + gitDir + "' fsck --strict 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
  CommandOutput log = runCommand("git -C '" + gitDir + "' log --format=%s | wc -l");
  // Ten commits: eight puts, the create and the rename.
  EXPECT_EQ(log.text, std::to_string(versions + 2) + "\n");
  for (int edit = 1; edit <= versions; ++edit)
    EXPECT_EQ(
        run("cmd=getver&url=/sub/moved.txt&lock=0&version=1." + std::to_string(edit) + "\r\n"),
        edited(400, edit));

  // Later versions go loose again; the next maintenance leaves one pack.
  // The rename made version 1.9.
  ASSERT_EQ(put("/sub/moved.txt", edited(400, versions + 1)), "1.10\n");
  // What failed commits left, which nothing reaches: an old one goes, a
  // young one may be a writer's and stays.
  std::string git = "git -C '" + gitDir + "' ";
  // Writes two loose objects no commit reaches. The id printed ends in a newline, so substr(2, 38)
  // takes the 38 hex digits after the folder name.
  CommandOutput old = runCommand("echo old | " + git + "hash-object -w --stdin");
  CommandOutput young = runCommand("echo young | " + git + "hash-object -w --stdin");
  ASSERT_EQ(old.status, 0);
  std::string oldFile = gitDir + "/objects/" + old.text.substr(0, 2) + "/" + old.text.substr(2, 38);
  // Backdates only the old object; the young one must survive the maintenance.
  ASSERT_EQ(runCommand("touch -d '30 days ago' '" + oldFile + "'").status, 0);
  ASSERT_TRUE(site.maintain(report, why)) << why;
  // The full pack replaced the earlier one, and the one loose object left is the young one.
  EXPECT_EQ(report.pack.packsRemoved, 1u);
  EXPECT_EQ(history.packCount(), 1u);
  EXPECT_EQ(history.looseObjects(0), 1u);
  EXPECT_EQ(access(oldFile.c_str(), F_OK), -1);
  EXPECT_EQ(runCommand(git + "cat-file -p " + young.text).text, "young\n");
  EXPECT_EQ(run("cmd=getver&url=/sub/moved.txt&lock=0&version=1.1\r\n"), edited(400, 1));
  EXPECT_TRUE(check(false).empty());
  fsck = runCommand("git -C '" + gitDir + "' fsck --strict 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
}

// Past the threshold a write packs what came since the last pack; when the
// packs pile up, one takes them all.
TEST_F(SiteTest, WritesPackTheHistoryOnceEnoughLooseObjectsGathered) {
  // With a threshold of 8, every put leaves fewer than 8 loose objects. Running 3 × autoPackLimit
  // × 2 edits lets the pack count reach autoPackLimit and drop at least once.
  constexpr size_t threshold = 8;
  site.setAutoPack(threshold);
  SiteHistory& history = site.history();
  size_t mostPacks = 0, packs = 0, fullPacks = 0;
  int edits = 0;
  while (edits < 3 * static_cast<int>(Site::autoPackLimit) * 2) {
    ++edits;
    ASSERT_EQ(put("/a.txt", edited(20, edits)), "1." + std::to_string(edits) + "\n");
    EXPECT_LT(history.looseObjects(0), threshold) << edits;
    // A drop in pack count between puts means one pack replaced several.
    if (history.packCount() < packs) ++fullPacks;
    packs = history.packCount();
    mostPacks = std::max(mostPacks, packs);
  }
  EXPECT_EQ(mostPacks, Site::autoPackLimit);
  EXPECT_GE(fullPacks, 1u);
  // Samples every seventh version: 1.1, 1.8, 1.15 and so on.
  for (int edit = 1; edit <= edits; edit += 7)
    EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0&version=1." + std::to_string(edit) + "\r\n"),
              edited(20, edit));
  EXPECT_TRUE(check(false).empty());
  CommandOutput fsck = runCommand("git -C '" + dir + "/.zv/history.git' fsck --strict 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
}

// What a packer killed at some step leaves: the history stays readable,
// check reports the pieces, and the next write or a repair clears them.
TEST_F(SiteTest, WhatAKilledPackerLeftIsReportedAndCleared) {
  site.setAutoPack(0);
  ASSERT_EQ(put("/a.txt", "one"), "1.1\n");
  ASSERT_EQ(put("/a.txt", "two"), "1.2\n");
  std::string gitDir = dir + "/.zv/history.git";
  // A pack written whole whose loose copies were not yet removed.
  ASSERT_EQ(runCommand("cp -a '" + gitDir + "/objects' '" + tmp.file("loose") + "'").status, 0);
  Site::MaintainReport report;
  std::string why;
  ASSERT_TRUE(site.maintain(report, why)) << why;
  ASSERT_EQ(runCommand("cp -an '" + tmp.file("loose") + "/.' '" + gitDir + "/objects'").status, 0);
  EXPECT_GT(site.history().looseObjects(0), 0u);
  EXPECT_TRUE(check(false).empty());

  std::vector<std::string> pack = packFiles(gitDir, ".pack");
  ASSERT_EQ(pack.size(), 1u);
  std::string packBytes = readFile(pack[0]), idxBytes = readFile(packFiles(gitDir, ".idx")[0]);
  // A pack name different from the real pack's, so the copies below sit beside it.
  const std::string other = "pack-0123456789abcdef0123456789abcdef01234567";
  struct Leftover {
    std::string file;
    std::string content;
  } leftovers[] = {
      {"pack_git2_Xa8b2c", packBytes.substr(0, packBytes.size() / 2)},
      {other + ".idx.lock", idxBytes.substr(0, idxBytes.size() / 2)},
      {other + ".pack", packBytes},
      {other + ".idx", idxBytes},
  };
  // Versions 1.1 and 1.2 exist, so the first put in the loop gives 1.3.
  int version = 3;
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.file);
    std::string path = gitDir + "/objects/pack/" + leftover.file;
    ASSERT_TRUE(writeFile(path, leftover.content));
    // An old version still reads with the leftover present.
    EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0&version=1.1\r\n"), "one");
    EXPECT_TRUE(mentions(check(false), "half-written pack file objects/pack/" + leftover.file));
    EXPECT_EQ(put("/a.txt", "v" + std::to_string(version)), "1." + std::to_string(version) + "\n");
    ++version;
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_TRUE(check(false).empty());

    ASSERT_TRUE(writeFile(path, leftover.content));
    std::vector<std::string> remaining;
    EXPECT_TRUE(mentions(check(true, &remaining), "objects/pack/" + leftover.file));
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
  }
  // The next maintenance drops the loose copies the pack holds.
  ASSERT_TRUE(site.maintain(report, why)) << why;
  EXPECT_EQ(site.history().looseObjects(0), 0u);
  EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0&version=1.2\r\n"), "two");
  CommandOutput fsck = runCommand("git -C '" + gitDir + "' fsck --strict 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
}

// A check replays what came after the last sound check; --full everything.
TEST_F(SiteTest, ACheckReplaysOnlyTheCommitsSinceTheLastOne) {
  // Calls the check with a full flag and `replayed`, the number of commits the check went through.
  auto checkScope = [&](bool full, size_t& replayed) {
    std::vector<std::string> found, left;
    std::string why;
    EXPECT_TRUE(site.check(false, full, replayed, found, left, why)) << why;
    return found;
  };
  size_t replayed = 0;
  put("/a.txt", "a1");
  put("/a.txt", "a2");
  put("/b.txt", "b1");
  EXPECT_TRUE(checkScope(false, replayed).empty());
  // Four commits: the create and three puts. A second sound check right after replays none.
  EXPECT_EQ(replayed, 4u);
  EXPECT_TRUE(checkScope(false, replayed).empty());
  EXPECT_EQ(replayed, 0u);

  // Moves, removals and new documents after the check: their older rows
  // seed the replay where each document stood.
  put("/a.txt", "a3");
  run("cmd=rename&url=/a.txt&newurl=/c.txt");
  put("/a.txt", "new a");
  run("cmd=remove&url=/b.txt&usr=u1");
  put("/b.txt", "b again");
  EXPECT_TRUE(checkScope(false, replayed).empty());
  // Five commits: put, rename, put, remove and put.
  EXPECT_EQ(replayed, 5u);

  // A fault in the rows of a new commit is found; one in an old commit's
  // rows waits for --full.
  put("/c.txt", "c4");
  put("/d.txt", "d1");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.zv/site.db").c_str(), &raw), SQLITE_OK);
  // c.txt's rows follow its history back through a.txt: n = 5 is the "c4" put, made after the last
  // sound check, and n = 1 is the first "a1" put, made before it.
  ASSERT_EQ(sqlite3_exec(raw,
                         "UPDATE versions SET message = 'forged' WHERE path = 'c.txt' AND n = 5;"
                         "UPDATE versions SET user = 'forged' WHERE path = 'c.txt' AND n = 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  std::vector<std::string> found = checkScope(false, replayed);
  // Two commits since the last sound check, "c4" and "d1", and the forged message of the newer one
  // is found.
  EXPECT_EQ(replayed, 2u);
  EXPECT_EQ(found, std::vector<std::string>{"the index disagrees with the history about /c.txt"});
  // Not sound: the next check starts from the same place.
  checkScope(false, replayed);
  // A check with findings does not move the starting point, so it replays the same two again.
  EXPECT_EQ(replayed, 2u);

  ASSERT_EQ(sqlite3_open((dir + "/.zv/site.db").c_str(), &raw), SQLITE_OK);
  // Puts back the empty message a put without msg stores, so the newer rows agree again.
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE versions SET message = '' WHERE path = 'c.txt' AND n = 5;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  EXPECT_TRUE(checkScope(false, replayed).empty());
  EXPECT_EQ(replayed, 2u);
  found = checkScope(true, replayed);
  // A full check replays all 11 commits (1 + 3 + 5 + 2) and so finds the forged user in the old
  // row.
  EXPECT_EQ(replayed, 11u);
  EXPECT_EQ(found, std::vector<std::string>{"the index disagrees with the history about /c.txt"});

  std::vector<std::string> remaining;
  std::string why;
  // A full repair rewrites the rows from the history, so the forged user leaves the log.
  ASSERT_TRUE(site.check(true, true, replayed, found, remaining, why)) << why;
  EXPECT_TRUE(remaining.empty());
  EXPECT_TRUE(checkScope(true, replayed).empty());
  EXPECT_EQ(run("cmd=getvcslog&url=/c.txt\r\n").find("forged"), std::string::npos);
}

// A resident worker keeps its site open while another process packs: the
// objects it knew loose, and then the pack it read, go, and it finds them in
// the new pack.
TEST_F(SiteTest, ASiteKeptOpenReadsOnWhileAnotherPacksItsHistory) {
  // The worker Site is opened before any packing. It reads version 1 while loose and version 2
  // after the first pack; after the second maintenance removes that pack, it reads every version
  // and can still write.
  site.setAutoPack(0);
  for (int edit = 1; edit <= 4; ++edit) put("/a.txt", edited(50, edit));
  Site worker;
  std::string why;
  ASSERT_TRUE(worker.open(dir, why)) << why;
  auto read = [&](int edit) {
    std::string body = "cmd=getver&url=/a.txt&lock=0&version=1." + std::to_string(edit) + "\r\n";
    WireRequest request;
    request.parse(body.data(), body.size());
    return SiteCommands(worker, context).run(request).body;
  };
  EXPECT_EQ(read(1), edited(50, 1));
  Site::MaintainReport report;
  ASSERT_TRUE(site.maintain(report, why)) << why;
  EXPECT_EQ(read(2), edited(50, 2));
  put("/a.txt", edited(50, 5));
  ASSERT_TRUE(site.maintain(report, why)) << why;
  ASSERT_EQ(report.pack.packsRemoved, 1u);
  for (int edit = 1; edit <= 5; ++edit) EXPECT_EQ(read(edit), edited(50, edit)) << edit;
  std::string body = "cmd=put&url=/a.txt&usr=u1&content=" + edited(50, 1) + zero + "\r\n";
  WireRequest request;
  request.parse(body.data(), body.size());
  // The worker's put of edit 1's text becomes version 1.6.
  EXPECT_EQ(SiteCommands(worker, context).run(request).body, "1.6\n");
  EXPECT_EQ(read(6), edited(50, 1));
  EXPECT_TRUE(check(false).empty());
}

// Packing runs beside writers: every check-in made while another site
// object packs over and over lands, and every version reads back.
TEST_F(SiteTest, CheckInsGoOnWhilePackingRuns) {
  // Another Site in a second thread maintains over and over while this thread puts 40 versions.
  // packerWhy is set only by that thread on failure and is read here only after join.
  site.setAutoPack(0);
  constexpr int edits = 40;
  std::atomic<bool> writing{true};
  std::string packerWhy;
  std::thread packer([&] {
    Site other;
    std::string why;
    if (!other.open(dir, why)) {
      packerWhy = why;
      return;
    }
    // Stops at the first failure, so `why` keeps the reason for it.
    while (writing && packerWhy.empty()) {
      Site::MaintainReport report;
      if (!other.maintain(report, why)) packerWhy = why;
    }
  });
  for (int edit = 1; edit <= edits; ++edit)
    EXPECT_EQ(put("/a.txt", edited(30, edit)), "1." + std::to_string(edit) + "\n");
  writing = false;
  packer.join();
  EXPECT_EQ(packerWhy, "");
  for (int edit = 1; edit <= edits; ++edit)
    EXPECT_EQ(run("cmd=getver&url=/a.txt&lock=0&version=1." + std::to_string(edit) + "\r\n"),
              edited(30, edit));
  size_t replayed = 0;
  std::vector<std::string> found, remaining;
  std::string why;
  // A full check replays every commit, so every commit made under packing is checked against the
  // index.
  ASSERT_TRUE(site.check(false, true, replayed, found, remaining, why)) << why;
  EXPECT_TRUE(found.empty()) << found.front();
  CommandOutput fsck = runCommand("git -C '" + dir + "/.zv/history.git' fsck --strict 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.text;
}

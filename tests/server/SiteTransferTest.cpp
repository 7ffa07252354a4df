// zvsite export-git as a person runs it: a site whose history has several
// authors, times, moves, removals, folders and executable documents, written
// out and read back with plain git; and the same history made again from its
// record of changes, which must give the same commit ids (what lets every
// store export alike).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/store/HistoryExport.h"
#include "tests/server/SiteFixture.h"
#include "tests/support/CommandOutput.h"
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
    };
    for (const std::string& step : steps) {
      context.now += 61;
      ScriptReply reply = runReply(step + "\r\n", Script::document);
      ASSERT_EQ(reply.body.find("ZV_ERROR"), std::string::npos) << step << reply.body;
    }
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
  // Eight commits: the sample page and the seven steps, each with its author.
  for (const char* expected :
       {"u1 <u1> 1800000427 a file where a folder was", "u2 <u2> 1800000366", "100755",
        "u1 <u1> 1800000305 Move /sub/deep/b.txt to /b.txt", "u2 <u2> 1800000122 deep",
        "zvsite <zvsite>"})
    EXPECT_NE(exported.find(expected), std::string::npos) << expected << "\n" << exported;
  EXPECT_EQ(runCommand("git -C '" + out + "' rev-list --count main").text, "8\n");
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
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(madeHead, head());
  EXPECT_EQ(gitLog(tmp.file("again.git")), gitLog(tmp.file("site/.zv/history.git")));
}

}  // namespace

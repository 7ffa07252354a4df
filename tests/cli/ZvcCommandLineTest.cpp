#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/ZvcCommandLine.h"

namespace {

ZvcParsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "zvc");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

using Docs = std::vector<std::string>;

TEST(ZvcCommandLine, CommandsAndTheirArguments) {
  struct Case {
    std::vector<std::string> words;
    ZvcCommand command;
    std::function<void(const ZvcInvocation&)> check;
  } cases[] = {
      {{"init", "demo", "127.0.0.1:8080", "--suffix", "/m", "--user", "alice"},
       ZvcCommand::init,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.site, "demo");
         EXPECT_EQ(i.server, "127.0.0.1:8080");
         EXPECT_EQ(i.flags.suffix, "/m");
         EXPECT_EQ(i.flags.user, "alice");
       }},
      {{"get", "/a.html", "b.html", "--lock", "--version", "1.2", "-m", "fix it", "--deps"},
       ZvcCommand::get,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.documents, (Docs{"/a.html", "b.html"}));
         EXPECT_TRUE(i.lock);
         EXPECT_TRUE(i.deps);
         EXPECT_EQ(i.version, "1.2");
         EXPECT_EQ(i.message, "fix it");
         EXPECT_EQ(i.output, "");
       }},
      {{"get", "-o", "copy.html", "/a.html"},
       ZvcCommand::get,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.output, "copy.html");
         EXPECT_FALSE(i.lock);
       }},
      {{"put", "/a.html"},
       ZvcCommand::put,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.documents, Docs{"/a.html"});
         EXPECT_EQ(i.file, "");
       }},
      {{"put", "-m", "new title", "/a.html", "local.html"},
       ZvcCommand::put,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.file, "local.html");
         EXPECT_EQ(i.message, "new title");
       }},
      {{"lock", "--steal", "/a.html"},
       ZvcCommand::lock,
       [](const ZvcInvocation& i) { EXPECT_TRUE(i.steal); }},
      {{"unlock", "/a.html", "/b.html"},
       ZvcCommand::unlock,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.documents.size(), 2u); }},
      {{"breaklock", "/a.html"}, ZvcCommand::breaklock, nullptr},
      {{"rm", "--all", "/a.html"},
       ZvcCommand::rm,
       [](const ZvcInvocation& i) { EXPECT_TRUE(i.all); }},
      {{"mv", "/a.html", "/d/a.html"},
       ZvcCommand::mv,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.newName, "/d/a.html"); }},
      {{"cp", "/a.html", "/b.html"}, ZvcCommand::cp, nullptr},
      {{"rename", "/a.html", "/b.html"}, ZvcCommand::rename, nullptr},
      {{"validate", "/a.html"},
       ZvcCommand::validate,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.kind, zvcDefaultValidation); }},
      {{"validate", "/a.html", "--kind", "2", "--file", "x.html"},
       ZvcCommand::validate,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.kind, 2);
         EXPECT_EQ(i.file, "x.html");
       }},
      {{"tree"},
       ZvcCommand::tree,
       [](const ZvcInvocation& i) { EXPECT_TRUE(i.documents.empty()); }},
      {{"tree", "/docs"},
       ZvcCommand::tree,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.documents, Docs{"/docs"}); }},
      {{"htree"}, ZvcCommand::htree, nullptr},
      {{"log", "/a.html"}, ZvcCommand::log, nullptr},
      {{"diff", "/a.html", "1.1"},
       ZvcCommand::diff,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.version, "1.1"); }},
      {{"meta", "/a.html", "310"},
       ZvcCommand::meta,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.field, 310); }},
      {{"state"}, ZvcCommand::stateGet, [](const ZvcInvocation& i) { EXPECT_EQ(i.state, 0); }},
      {{"state", "get", "-1"},
       ZvcCommand::stateGet,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.state, -1); }},
      {{"state", "set", "3"},
       ZvcCommand::stateSet,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.state, 3); }},
      {{"state", "update"},
       ZvcCommand::stateSet,
       [](const ZvcInvocation& i) { EXPECT_EQ(i.state, 0); }},
      {{"initdb", "w1", "--vcs", "0", "--mode", "2", "--homepages", "/index.html"},
       ZvcCommand::initdb,
       [](const ZvcInvocation& i) {
         EXPECT_EQ(i.svr, "w1");
         EXPECT_EQ(i.vcs, 0);
         EXPECT_EQ(i.mode, 2);
         EXPECT_EQ(i.homepages, "/index.html");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ZvcParsed p = parse(c.words);
    ASSERT_TRUE(p.run) << p.err;
    EXPECT_EQ(p.invocation.command, c.command);
    if (c.check) c.check(p.invocation);
  }
}

TEST(ZvcCommandLine, GlobalOptionsStandBeforeOrAfterTheCommand) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--server", "h:1", "-q", "--timeout", "5", "--pace", "tree"},
        std::vector<std::string>{"tree", "--server", "h:1", "-q", "--timeout", "5", "--pace"}}) {
    SCOPED_TRACE(joined(words));
    ZvcParsed p = parse(words);
    ASSERT_TRUE(p.run) << p.err;
    const ZvcFlags& f = p.invocation.flags;
    EXPECT_EQ(f.server, "h:1");
    EXPECT_EQ(f.timeout, 5u);
    EXPECT_TRUE(f.quiet);
    EXPECT_TRUE(f.pace);
    EXPECT_FALSE(f.user.has_value());
    EXPECT_FALSE(f.dir.has_value());
  }
}

TEST(ZvcCommandLine, LargestReplyInBytesOrWithAUnit) {
  struct Case {
    const char* typed;
    unsigned long long bytes;
  } cases[] = {
      {"0", 0},
      {"512", 512},
      {"512b", 512},
      {"1k", 1024},
      {"1KB", 1024},
      {"10M", 10ULL << 20},
      {"10MiB", 10ULL << 20},
      {"2g", 2ULL << 30},
      {"17179869183G", 17179869183ULL << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ZvcParsed p = parse({"get", "--max-size", c.typed, "/a.html"});
    ASSERT_TRUE(p.run) << p.err;
    EXPECT_EQ(p.invocation.flags.maxSize, c.bytes);
  }
  EXPECT_FALSE(parse({"tree"}).invocation.flags.maxSize.has_value());
}

TEST(ZvcCommandLine, UsageErrorsExitWithTwoAndNameTheCommand) {
  struct Case {
    std::vector<std::string> words;
    const char* firstLine;
  } cases[] = {
      {{}, "zvc: a command is required"},
      {{"--server", "h"}, "zvc: a command is required"},
      {{"frobnicate"}, "zvc: 'frobnicate' is not a zvc command"},
      {{"--server", "h", "chekout", "/a.html"},
       "zvc: 'chekout' is not a zvc command; did you mean 'get'?"},
      {{"lgo", "/a.html"}, "zvc: 'lgo' is not a zvc command; did you mean 'log'?"},
      {{"commit", "/a.html"}, "zvc: 'commit' is not a zvc command; did you mean 'put'?"},
      {{"x"}, "zvc: 'x' is not a zvc command"},
      {{"--server"}, "zvc: --server needs a value"},
      {{"tree", "--server"}, "zvc: tree: --server needs a value"},
      {{"get", "/a.html", "-o"}, "zvc: get: --output needs a value"},
      {{"get"}, "zvc: get: DOC is required"},
      {{"get", "-o", "x", "/a", "/b"},
       "zvc: get: -o names one local file, but 2 documents were given"},
      {{"put", "/a", "f", "extra"}, "zvc: put: unexpected argument 'extra'"},
      {{"--bogus", "tree"}, "zvc: tree: unknown option --bogus"},
      {{"diff", "/a.html"}, "zvc: diff: VERSION is required"},
      {{"diff", "/a.html", ""}, "zvc: diff: VERSION is empty"},
      {{"meta", "/a.html", "dependents"}, "zvc: meta: Could not convert: FIELD = dependents"},
      {{"state", "set", "40000"}, "zvc: state set: FLAG: Value 40000 not in range -32768 to 32767"},
      {{"tree", "--timeout", "-1"}, "zvc: tree: --timeout: Value -1 not in range 0 to 86400"},
      {{"tree", "--max-size", "lots"},
       "zvc: tree: --max-size: 'lots' is not a size: give bytes, or a number with K, M or G"},
      {{"tree", "--max-size", "10T"},
       "zvc: tree: --max-size: '10T' is not a size: give bytes, or a number with K, M or G"},
      {{"tree", "--max-size", "17179869184G"},
       "zvc: tree: --max-size: '17179869184G' is too large"},
      {{"tree", "--max-size", "1ib"},
       "zvc: tree: --max-size: '1ib' is not a size: give bytes, or a number with K, M or G"},
      {{"tree", "--max-size", "-1"},
       "zvc: tree: --max-size: '-1' is not a size: give bytes, or a number with K, M or G"},
      {{"tree", "--password", "x"}, "zvc: tree: unknown option --password"},
      {{"log", ""}, "zvc: log: a document name is empty"},
      {{"lock", ""}, "zvc: lock: a document name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ZvcParsed p = parse(c.words);
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.firstLine);
    EXPECT_NE(p.err.find("--help' for the arguments and options."), std::string::npos);
  }
}

TEST(ZvcCommandLine, HelpAndVersionGoToStdoutAndExitWithZero) {
  struct Case {
    std::vector<std::string> words;
    const char* contains;
  } cases[] = {
      {{"--help"}, "Exit codes: 0 done, 1 the operation failed, 2 usage error, 130 interrupted."},
      {{"--help"}, "--pace"},
      {{"-h"}, "Usage: zvc [OPTIONS] SUBCOMMAND"},
      {{"get", "--help"}, "Usage: zvc get [OPTIONS] DOC..."},
      {{"put", "--help"}, "FILE"},
      {{"lock", "--help"}, "--steal"},
      {{"state", "set", "--help"}, "bgettree"},
      // Each command's help names its example and the options every command takes.
      {{"unlock", "--help"}, "Example: zvc unlock /index.html"},
      {{"mv", "--help"}, "Options every command takes, before or after its name: --server"},
      {{"help"}, "Usage: zvc [OPTIONS] SUBCOMMAND"},
      {{"help", "get"}, "Usage: zvc get [OPTIONS] DOC..."},
      {{"help", "state", "set"}, "bgettree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ZvcParsed p = parse(c.words);
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_NE(p.out.find(c.contains), std::string::npos) << p.out;
    EXPECT_EQ(p.out.back(), '\n');
  }
  ZvcParsed version = parse({"--version"});
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, zvcVersionText() + "\n");
  EXPECT_EQ(version.out.rfind("zvc ", 0), 0u);
}

}  // namespace

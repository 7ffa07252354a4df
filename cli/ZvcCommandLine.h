// zvc's command line, parsed with CLI11 into one plain value: which command,
// its arguments and options, and the global options (which may stand before
// or after the command's name). Parsing never prints and never exits: the
// result says whether to run, or what to print and which exit code to give.
#ifndef ZV_CLI_ZVCCOMMANDLINE_H
#define ZV_CLI_ZVCCOMMANDLINE_H

#include <string>
#include <vector>

#include "cli/ZvcSettings.h"

enum class ZvcCommand {
  init,
  get,
  put,
  lock,
  unlock,
  breaklock,
  rm,
  mv,
  cp,
  rename,
  validate,
  tree,
  htree,
  log,
  diff,
  meta,
  stateGet,
  stateSet,
  initdb,
};

// Validation kind the server checks the HTML with, when none is named.
inline constexpr int zvcDefaultValidation = 1;

struct ZvcInvocation {
  ZvcCommand command = ZvcCommand::tree;
  ZvcFlags flags;
  std::vector<std::string> documents;  // in the order given
  std::string document;                // the one of a single-document command
  std::string site, server;            // init
  std::string newName;                 // mv, cp, rename
  std::string file;                    // put FILE, validate --file
  std::string output;                  // get -o
  std::string message;                 // -m; empty for none
  std::string version;                 // get --version, diff VERSION
  bool lock = false;
  bool deps = false;
  bool steal = false;
  bool all = false;
  int kind = zvcDefaultValidation;  // validate --kind
  int field = 0;                    // meta FIELD
  int state = 0;                    // state get [FLAG], state set VALUE
  // initdb
  std::string svr, logSetting, dirskip, homepages, email;
  int vcs = 1;
  int mode = 0;
};

struct ZvcParsed {
  bool run = false;  // true: `invocation` holds the command to run
  ZvcInvocation invocation;
  int exitCode = 0;  // when not run: 0 after help or version, 2 after a usage error
  std::string out;   // when not run: what goes to stdout (help, version)
  std::string err;   // when not run: what goes to stderr (the usage error)
};

ZvcParsed parseCommandLine(int argc, const char* const* argv);

// "zvc 1.0.0 (libzvclient.so.1)"
std::string zvcVersionText();

#endif

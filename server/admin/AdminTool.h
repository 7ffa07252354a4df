// `zvsite` run by a person: the subcommands create, serve, user add|remove,
// check and settings, each with --help (CLI11). Data and results go to stdout,
// messages to stderr prefixed "zvsite: ". Exit status: 0 done (check: the site
// is sound), 1 failed (check: problems remain), 2 usage error.
#ifndef ZV_SERVER_ADMINTOOL_H
#define ZV_SERVER_ADMINTOOL_H

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int runAdminTool(int argc, char** argv);

#endif

// `zvsite` run by a person: the subcommands create, serve, config, fastcgi,
// user add|remove, check, settings, export-git and migrate, each with --help
// (CLI11). Data and results go to stdout, messages to stderr prefixed
// "zvsite: ". Exit status: 0 done (check: the site is sound), 1 failed
// (check: problems remain), 2 usage error.
#ifndef ZV_SERVER_ADMINTOOL_H
#define ZV_SERVER_ADMINTOOL_H

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

#include <functional>
#include <string>

// Runs the resident FastCGI program on the Unix socket `path` until it is
// stopped (zvsite fastcgi, once ZVSITE_ROOT is set); the exit status, with the
// reason in `why` when it could not start. The program's front end provides it.
using FastCgiFront = std::function<int(const std::string& path, std::string& why)>;

int runAdminTool(int argc, char** argv, const FastCgiFront& fastCgi);

#endif

// A private PostgreSQL cluster for tests: initdb and pg_ctl in a temporary
// folder, listening only on a Unix socket in that folder (no TCP port), trust
// authentication for the local user, whose name is also the cluster's
// superuser. PostgreSQL refuses to run as root, so under root the server runs
// as the `postgres` user and the folder is handed to it; the tests still
// connect as root (a superuser role of that name).
//
//   PostgresCluster& pg = PostgresCluster::shared();
//   if (!pg.available()) GTEST_SKIP() << "PostgreSQL is not installed";
//   std::string why;
//   ASSERT_TRUE(pg.start(why) && pg.createDatabase("zv", why)) << why;
//   ... PQconnectdb(pg.connectionString("zv").c_str()) ...
//
// shared() starts at most one cluster per test binary and stops it at exit.
// Owns the server process and the folder; failures come back as false with a
// reason in `why` (and the tail of the server's log where it has one).
#ifndef ZV_TESTS_SUPPORT_POSTGRESCLUSTER_H
#define ZV_TESTS_SUPPORT_POSTGRESCLUSTER_H

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

class PostgresCluster {
 public:
  static PostgresCluster& shared();

  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // PostgreSQL's server programs (initdb, pg_ctl, postgres) are installed.
  bool available() const { return !binDir.empty(); }
  // Makes the cluster on the first call and starts it; true at once when it runs.
  bool start(std::string& why);
  // pg_ctl restart in fast mode: open connections are cut, the data stays.
  bool restart(std::string& why);
  void stop();
  bool running() const { return started; }

  // A libpq URI for `database` through the cluster's socket, as the local user.
  std::string connectionString(const std::string& database) const;
  // CREATE DATABASE, the name quoted; true when it exists afterwards.
  bool createDatabase(const std::string& name, std::string& why);
  // The folder holding the socket (libpq's host=).
  const std::string& socketFolder() const { return folder.path(); }
  // The server's log, for failure messages.
  std::string log() const;

 private:
  bool initialise(std::string& why);
  // A fresh data folder in the cluster's folder, copied from the build's
  // template (made by initdb the first time).
  bool copyOfTemplate(std::string& why);
  bool pgCtl(const std::vector<std::string>& arguments, std::string& why);
  int runAsServerUser(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& output);

  std::string binDir;
  TempDir folder;
  bool made = false;
  bool started = false;
};

#endif

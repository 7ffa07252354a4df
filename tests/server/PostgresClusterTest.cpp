#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "tests/support/PostgresCluster.h"

namespace {

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

Connection connect(const PostgresCluster& pg, const std::string& database) {
  return Connection(PQconnectdb(pg.connectionString(database).c_str()), PQfinish);
}

// The first column of the first row, or "<error: ...>".
std::string query(PGconn* db, const std::string& sql) {
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(db, sql.c_str()), PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK) return "";
  if (status != PGRES_TUPLES_OK) return std::string("<error: ") + PQerrorMessage(db) + ">";
  return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
}

TEST(PostgresClusterTest, ServesADatabaseOnItsPrivateSocketOnlyAndKeepsDataOverARestart) {
  PostgresCluster pg;
  if (!pg.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(pg.start(why)) << why;
  ASSERT_TRUE(pg.createDatabase("zv test", why)) << why;
  ASSERT_TRUE(pg.createDatabase("zv test", why)) << why;  // already there: still fine

  Connection db = connect(pg, "zv test");
  ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
  EXPECT_EQ(query(db.get(), "SHOW listen_addresses"), "");
  EXPECT_EQ(query(db.get(), "SHOW unix_socket_directories"), pg.socketFolder());
  EXPECT_EQ(query(db.get(), "SELECT rolsuper FROM pg_roles WHERE rolname = current_user"), "t");
  EXPECT_EQ(query(db.get(), "CREATE TABLE kept (v text); INSERT INTO kept VALUES ('before')"), "");

  ASSERT_TRUE(pg.restart(why)) << why;
  // The old connection was cut by the restart; a new one sees the committed row.
  EXPECT_NE(query(db.get(), "SELECT 1").rfind("<error", 0), std::string::npos);
  Connection again = connect(pg, "zv test");
  ASSERT_EQ(PQstatus(again.get()), CONNECTION_OK) << PQerrorMessage(again.get());
  EXPECT_EQ(query(again.get(), "SELECT v FROM kept"), "before");

  pg.stop();
  EXPECT_FALSE(pg.running());
  Connection refused = connect(pg, "zv test");
  EXPECT_NE(PQstatus(refused.get()), CONNECTION_OK);
}

TEST(PostgresClusterTest, SharedClusterStartsOnceAndTakesNewDatabases) {
  PostgresCluster& pg = PostgresCluster::shared();
  if (!pg.available()) GTEST_SKIP() << "PostgreSQL's server programs are not installed";
  std::string why;
  ASSERT_TRUE(pg.start(why)) << why;
  ASSERT_TRUE(pg.start(why)) << why;
  EXPECT_EQ(&pg, &PostgresCluster::shared());
  ASSERT_TRUE(pg.createDatabase("second", why)) << why;
  Connection db = connect(pg, "second");
  ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
  EXPECT_EQ(query(db.get(), "SELECT current_database()"), "second");
}

}  // namespace

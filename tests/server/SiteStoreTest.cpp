// The two stores behind SiteStore: the same commands give the same replies,
// byte for byte, on the embedded store and on PostgreSQL (a client cannot
// tell them apart), and the PostgreSQL store's own rules: no password in a
// site file, its schema's version, what zvsite check finds in it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "server/commands/SiteCommands.h"
#include "server/store/PgStore.h"
#include "server/store/SiteStore.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"

namespace {

// The clock base each step adds its index to, so every time a reply carries is the same on both
// stores.
constexpr time_t start = 1800000000;
// One NUL byte, which ends a put's content on the wire.
const std::string zero(1, '\0');

// Gives each test a fresh database in one shared PostgreSQL cluster, and skips the test when the
// server programs are not there.
class SiteStores : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.made());
    PostgresCluster& cluster = PostgresCluster::shared();
    if (!cluster.available())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
    // Counts databases within the process (stores1, stores2, ...), so no test sees another's
    // tables.
    static int databases = 0;
    std::string name = "stores" + std::to_string(++databases);
    std::string why;
    ASSERT_TRUE(cluster.start(why) && cluster.createDatabase(name, why)) << why;
    connection = cluster.connectionString(name);
  }

  // Runs `sql` (no input of any test in it) on the test's database.
  void sql(const std::string& statement) {
    // A new connection for each statement; the PQfinish deleter closes it even when an ASSERT
    // below returns early.
    std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(connection.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(db.get(), statement.c_str()),
                                                          PQclear);
    // Both result kinds count as success, so the helper takes UPDATE and INSERT as well as SELECT.
    // A fatal assertion here returns only from this helper, not from the test.
    ASSERT_TRUE(PQresultStatus(result.get()) == PGRES_COMMAND_OK ||
                PQresultStatus(result.get()) == PGRES_TUPLES_OK)
        << PQerrorMessage(db.get());
  }

  TempDir tmp{"zv-stores"};
  std::string connection;
};

// Runs one script of requests against a fresh embedded site and a fresh PostgreSQL site, with the
// same name and creator, and expects each reply's body and version to be equal.
TEST_F(SiteStores, EveryCommandAnswersAlikeOnBothStores) {
  std::string why;
  ASSERT_TRUE(Site::create(tmp.file("embedded"), "demo", "zvsite", why)) << why;
  ASSERT_TRUE(PgStore::create(tmp.file("pg"), connection, "demo", "zvsite", why)) << why;
  std::unique_ptr<SiteStore> embedded = openSiteStore(tmp.file("embedded"), why);
  ASSERT_TRUE(embedded) << why;
  std::unique_ptr<SiteStore> postgres = openSiteStore(tmp.file("pg"), why);
  ASSERT_TRUE(postgres) << why;
  // The stores differ in servesPages; that is not a reply, so the comparison leaves it out.
  EXPECT_FALSE(embedded->servesPages());
  EXPECT_TRUE(postgres->servesPages());

  const struct {
    std::string body;
    Script script;
  } steps[] = {
      {"cmd=put&url=/a.html&usr=u1&msg=first&content=<p>one <a href=\"b.html\">b</a></p>" + zero,
       Script::document},
      {"cmd=put&url=/b.html&usr=u2&fmode=33261&content=<p>b</p>" + zero, Script::document},
      {"cmd=getver&url=/a.html&lock=1&usr=u1&msg=editing", Script::document},
      {"cmd=put&url=/a.html&usr=u2&content=theirs" + zero, Script::document},
      {"cmd=put&url=/a.html&usr=u1&base=1.1&content=<p>two</p>" + zero, Script::document},
      {"cmd=put&url=/a.html&usr=u1&base=1.1&content=stale" + zero, Script::document},
      {"cmd=put&url=/a.html&usr=u1&fmode=33261&content=<p>two</p>" + zero, Script::document},
      {"cmd=getmeta&fieldid=301&url=/a.html", Script::document},
      {"cmd=getmeta&fieldid=303&url=/a.html", Script::document},
      {"cmd=getmeta&fieldid=305&url=/a.html", Script::document},
      {"cmd=getmeta&fieldid=320&url=/a.html", Script::document},
      {"cmd=updatedb&breaklock=1&url=/a.html&usr=u3", Script::database},
      {"cmd=put&url=/a.html&usr=u1&content=mine" + zero, Script::document},
      {"cmd=handlelock&url=/a.html&lock=1&usr=u1", Script::document},
      {"cmd=rename&url=/a.html&newurl=/c.html&usr=u1", Script::document},
      {"cmd=gettree&url=/c.html", Script::document},
      {"cmd=mv&url=/c.html&newurl=/sub/d.html&usr=u1", Script::document},
      {"cmd=copy&url=/sub/d.html&newurl=/e.html&usr=u2", Script::document},
      {"cmd=put&url=/sub/d.html/x.txt&usr=u2&content=x" + zero, Script::document},
      {"cmd=put&url=/sub&usr=u2&content=x" + zero, Script::document},
      {"cmd=gettree", Script::document},
      {"cmd=gettree&url=/sub", Script::document},
      {"cmd=getvcslog&url=/sub/d.html", Script::document},
      {"cmd=getvcsdiff&url=/sub/d.html&version=1.1", Script::document},
      {"cmd=getver&url=/sub/d.html&version=1.1&lock=0", Script::document},
      {"cmd=remove&url=/e.html&usr=u1&all=0", Script::document},
      {"cmd=getver&url=/e.html&lock=0", Script::document},
      {"cmd=getvcslog&count=5", Script::document},
      {"cmd=validate&url=/b.html&vtype=2", Script::document},
      {"cmd=gethtree&url=/sub/d.html", Script::document},
      {"cmd=initdb&svr=&homepgs=/b.html;/sub/d.html&usr=u1", Script::database},
      {"cmd=init&usr=u1", Script::document},
      {"cmd=getmeta&fieldid=320&url=/sub/d.html", Script::document},
      {"cmd=updatestate&bgettree=1&usr=u1", Script::document},
      // Names and messages are bytes: the protocol holds them to no encoding.
      {"cmd=put&url=/caf\xc3\xa9-\xe9.txt&usr=u1&msg=caf\xe9 \xff&content=x" + zero,
       Script::document},
      {"cmd=getvcslog&url=/caf\xc3\xa9-\xe9.txt", Script::document},
      {"cmd=initdb&svr=Caf\xe9&usr=u1", Script::database},
      {"cmd=getvcslog&count=2", Script::document},
      {"cmd=gettree", Script::document},
      {"cmd=getstate", Script::document},
  };
  RequestContext context;
  context.hosts = {"127.0.0.1:8080"};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].body);
    // Each body gets the CRLF that ends it on the wire before it is parsed.
    std::string body = steps[i].body + "\r\n";
    WireRequest request;
    request.parse(body.data(), body.size());
    context.script = steps[i].script;
    // Step i runs at start + i on both stores, so the lock and version times in replies match.
    context.now = start + static_cast<time_t>(i);
    // The one parsed request serves both runs, so the stores get exactly the same input.
    ScriptReply mine = SiteCommands(*embedded, context).run(request);
    ScriptReply theirs = SiteCommands(*postgres, context).run(request);
    EXPECT_EQ(theirs.body, mine.body);
    EXPECT_EQ(theirs.version, mine.version);
  }
  std::vector<std::string> found, remaining;
  // The PostgreSQL site must be sound after every step, with no repair asked for. front() is
  // streamed only when the expectation fails, that is when `found` has entries.
  ASSERT_TRUE(postgres->check(false, found, remaining, why)) << why;
  EXPECT_TRUE(found.empty()) << found.front();
}

// A connection string with a password, or one with a newline in it, is refused, and the first
// refusal must not leave a site folder. A second site with the same name in the same database is
// refused with this exact message.
TEST_F(SiteStores, AConnectionStringWithAPasswordIsRefused) {
  std::string why;
  EXPECT_FALSE(
      PgStore::create(tmp.file("pg"), connection + "&password=secret", "demo", "zvsite", why));
  EXPECT_NE(why.find("carries a password"), std::string::npos) << why;
  EXPECT_FALSE(isSiteFolder(tmp.file("pg")));
  EXPECT_FALSE(PgStore::create(tmp.file("pg"), "host=/tmp\nsite=other", "demo", "zvsite", why));
  ASSERT_TRUE(PgStore::create(tmp.file("pg"), connection, "demo", "zvsite", why)) << why;
  EXPECT_FALSE(PgStore::create(tmp.file("again"), connection, "demo", "zvsite", why));
  EXPECT_EQ(why, "the database holds a site named demo already");
}

TEST_F(SiteStores, ASchemaFromANewerZvsiteIsRefused) {
  std::string why;
  ASSERT_TRUE(PgStore::create(tmp.file("pg"), connection, "demo", "zvsite", why)) << why;
  // Moves the stored schema version one past what this build knows.
  sql("UPDATE zv_schema SET version = " + std::to_string(PgStore::schemaVersion + 1));
  std::unique_ptr<SiteStore> store = openSiteStore(tmp.file("pg"), why);
  // Opening still succeeds; the version is checked when the store is first used, and there it
  // throws StoreError.
  ASSERT_TRUE(store) << why;
  try {
    store->head("index.html");
    ADD_FAILURE() << "a newer schema was used";
  } catch (const StoreError& failure) {
    EXPECT_NE(std::string(failure.what()).find("newer than this zvsite's"), std::string::npos)
        << failure.what();
  }
}

// Damages a fresh PostgreSQL site in three ways through SQL, then runs a check with repair.
TEST_F(SiteStores, CheckFindsBadBlobsStrayLocksAndWrongHeads) {
  std::string why;
  ASSERT_TRUE(PgStore::create(tmp.file("pg"), connection, "demo", "zvsite", why)) << why;
  std::unique_ptr<SiteStore> store = openSiteStore(tmp.file("pg"), why);
  ASSERT_TRUE(store) << why;
  // The blob of the sample page that create makes; its bytes are overwritten under the same id
  // below.
  std::string blob = store->head("index.html")->blob;
  sql("UPDATE blobs SET content = 'tampered'::bytea WHERE id = '" + blob + "'");
  sql("INSERT INTO locks (site_id, path, holder, since) SELECT id, 'gone.html', 'u1', 0 FROM "
      "sites");
  // Points the head at version 2, though index.html has only its first version.
  sql("UPDATE documents SET head = 2 WHERE path = 'index.html'");
  std::vector<std::string> found, remaining;
  ASSERT_TRUE(store->check(true, found, remaining, why)) << why;
  std::vector<std::string> expected = {
      "blob " + blob + " holds bytes of another id",
      "the head of /index.html is not its newest version",
      "a lock on /gone.html, which is not a document",
  };
  EXPECT_EQ(found, expected);
  // Only the stray lock is cleared by repair; the bad blob and the wrong head stay in remaining.
  EXPECT_EQ(remaining, (std::vector<std::string>{expected[0], expected[1]}));
}

}  // namespace

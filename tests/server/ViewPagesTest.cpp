#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/commands/SiteCommands.h"
#include "server/front/SiteServer.h"
#include "server/base/HtmlText.h"
#include "server/view/ViewPages.h"
#include "tests/server/SiteFixture.h"
#include "tests/support/TempDir.h"

namespace {


// Names no page may let loose: markup, quotes that would end an attribute,
// a script link, a right-to-left override, bytes that are not UTF-8 and a
// name of 10,000 characters.
const std::vector<std::string> hostileNames = {
    "<script>alert(1)</script>",     "\"><img src=x onerror=alert(2)>", "' onmouseover='alert(3)",
    "javascript:alert(4)",           "evil\xE2\x80\xAElmth.exe",        "bad\xFF\xC0utf8",
    std::string(10000, 'w') + "<b>",
};

// A site made fresh for each test, changed through the commands (or, for
// what the commands refuse, straight in its index) and viewed as a browser
// would see it.
class ViewPagesTest : public SiteFixture {
 protected:
  ViewPagesTest() : SiteFixture("zv-view") {}

  std::string run(const std::string& body, Script script = Script::document) {
    return runReply(body, script).body;
  }

  std::string put(const std::string& url, const std::string& content, const std::string& user,
                  const std::string& message) {
    return run("cmd=put&url=" + url + "&usr=" + user + "&msg=" + message + "&content=" + content +
               zero + "\r\n");
  }

  ViewReply view(const std::string& query, const std::string& method = "GET") {
    ViewRequest request;
    request.method = method;
    request.query = query;
    request.now = context.now;
    return ViewPages(site, request).answer();
  }

  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

};

}  // namespace

TEST(HtmlText, EscapesMarkupQuotesAndBytesThatAreNotText) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string("nul\0esc\x1b", 8),
       "nul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xE2\x80\xAE", "\xE2\x80\xAE"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"cut\xE2\x80", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escapeHtml(c.input), c.expected);
  }
}

TEST(HtmlText, LinkValuesCarryNoSchemeQuoteOrSeparator) {
  EXPECT_EQ(urlComponent("sub/a b.html"), "sub/a%20b.html");
  EXPECT_EQ(urlComponent("javascript:x&y=\"z\"#"), "javascript%3Ax%26y%3D%22z%22%23");
}

TEST(HtmlText, QueriesDecodeAndKeepTheFirstOfARepeatedKey) {
  auto keys = parseQuery("page=doc&path=sub%2Fa+b.html&page=tree&empty=&novalue");
  EXPECT_EQ(keys["page"], "doc");
  EXPECT_EQ(keys["path"], "sub/a b.html");
  EXPECT_EQ(keys["empty"], "");
  EXPECT_EQ(keys.count("novalue"), 1u);
}

TEST_F(ViewPagesTest, EveryPageAndRefusalCarriesTheSecurityHeaders) {
  ASSERT_EQ(put("/a.html", "<p>one</p>", "u1", "first"), "1.1\n");
  for (const char* query :
       {"", "page=tree", "page=doc&path=/a.html", "page=text&path=a.html&v=1.1", "page=activity",
        "page=style", "page=nosuch", "page=doc&path=/missing.html"}) {
    SCOPED_TRACE(query);
    std::string text = ViewPages::cgiText(view(query));
    EXPECT_NE(text.find("\r\nContent-Security-Policy: default-src 'none'; "), std::string::npos);
    EXPECT_NE(text.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(text.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_EQ(text.find("script-src"), std::string::npos);
  }
  EXPECT_EQ(view("page=nosuch").status, 404);
  EXPECT_EQ(view("page=doc&path=/missing.html").status, 404);
}

TEST_F(ViewPagesTest, TheViewOnlyReads) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(method);
    ViewReply reply = view("page=tree", method);
    EXPECT_EQ(reply.status, 405);
    EXPECT_NE(ViewPages::cgiText(reply).find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
  }
  EXPECT_EQ(view("page=tree", "HEAD").status, 200);
}

TEST_F(ViewPagesTest, HostileNamesAuthorsMessagesAndHoldersRenderAsText) {
  SiteDatabase& db = site.database();
  ASSERT_NO_THROW(db.begin());
  for (size_t i = 0; i < hostileNames.size(); ++i) {
    const std::string& name = hostileNames[i];
    SiteDatabase::Version v;
    v.number = 1;
    v.commit = std::string(40, '0');
    v.blob = std::string(40, '0');
    v.time = start;
    v.user = name;
    v.message = name;
    std::string path = "h" + std::to_string(i) + "/" + name;
    ASSERT_NO_THROW(db.addVersion(path, v));
    ASSERT_NO_THROW(db.addVersion(name, v));
    ASSERT_NO_THROW(db.setLock(name, {name, start}));
    ASSERT_NO_THROW(db.addEvent({start, name, "break", name, name}));
  }
  ASSERT_NO_THROW(db.commit());

  std::vector<std::string> queries = {"page=tree", "page=activity"};
  for (size_t i = 0; i < hostileNames.size(); ++i) {
    queries.push_back("page=doc&path=" + urlComponent(hostileNames[i]));
    queries.push_back("page=tree&folder=h" + std::to_string(i) + "/");
    queries.push_back("page=tree&filter=" + urlComponent(hostileNames[i]));
  }
  for (const std::string& query : queries) {
    SCOPED_TRACE(query.substr(0, 80));
    ViewReply reply = view(query);
    ASSERT_EQ(reply.status, 200);
    const std::string& body = reply.body;
    EXPECT_EQ(body.find("<script"), std::string::npos);
    EXPECT_EQ(body.find("<img"), std::string::npos);
    EXPECT_EQ(body.find("<b>"), std::string::npos);
    // Quotes stay escaped, so no name ends an attribute and adds its own.
    for (const std::string& name : hostileNames) {
      if (name.find_first_of("<\"'\xFF") != std::string::npos) {
        EXPECT_EQ(body.find(name), std::string::npos);
      }
    }
    EXPECT_EQ(body.find("href=\"javascript"), std::string::npos);
    EXPECT_EQ(body.find("\xFF"), std::string::npos);
    // Every link the page makes stays on the view or the site.
    for (size_t at = body.find("href=\""); at != std::string::npos;
         at = body.find("href=\"", at + 1)) {
      char first = body[at + 6];
      EXPECT_TRUE(first == '?' || first == '/') << body.substr(at, 40);
    }
  }
  ViewReply tree = view("page=tree");
  EXPECT_NE(tree.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(tree.body.find("<bdi>evil\xE2\x80\xAElmth.exe</bdi>"), std::string::npos);
  EXPECT_NE(tree.body.find(std::string(10000, 'w') + "&lt;b&gt;"), std::string::npos);
  ViewReply activity = view("page=activity");
  // User, document and detail of the lock break.
  EXPECT_GE(count(activity.body, "&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), 3u);
}

TEST_F(ViewPagesTest, TreeShowsLockHolderSinceAndMarksExpiredLocks) {
  ASSERT_EQ(put("/a.html", "<p>a</p>", "u1", "a"), "1.1\n");
  ASSERT_EQ(put("/sub/b.html", "<p>b</p>", "u2", "b"), "1.1\n");
  ASSERT_EQ(run("cmd=handlelock&url=/a.html&lock=1&usr=u2\r\n"),
            "locked by u2 since 2027-01-15 08:00:00 UTC\n");
  std::string body = view("page=tree").body;
  EXPECT_NE(body.find("<bdi>u2</bdi> since 2027-01-15 08:00:00 UTC</td>"), std::string::npos);
  EXPECT_NE(body.find("?page=tree&amp;folder=sub/"), std::string::npos);
  EXPECT_EQ(body.find("(expired)"), std::string::npos);

  ASSERT_EQ(run("cmd=initdb&usr=u1&svr=demo&homepgs=/index.html\r\n", Script::database),
            "settings saved for site demo\n");
  ASSERT_NO_THROW(site.database().setSetting("lock-expiry", "60"));
  context.now += 61;
  body = view("page=tree").body;
  EXPECT_NE(body.find("class=\"expired\"><bdi>u2</bdi> since 2027-01-15 08:00:00 UTC (expired)"),
            std::string::npos);
}

TEST_F(ViewPagesTest, TreeSortsFiltersAndPages) {
  for (int i = 0; i < 120; ++i) {
    std::string name = "/p" +
                       std::string(i < 10    ? "00"
                                   : i < 100 ? "0"
                                             : "") +
                       std::to_string(i) + ".html";
    ASSERT_EQ(put(name, std::string(static_cast<size_t>(i + 1), 'x'), "u1", "m"), "1.1\n");
  }
  std::string first = view("page=tree").body;
  EXPECT_EQ(count(first, "<tr><td class=\"name\">"), ViewPages::pageSize);
  EXPECT_NE(first.find("offset=100"), std::string::npos);
  std::string second = view("page=tree&offset=100").body;
  EXPECT_EQ(count(second, "<tr><td class=\"name\">"), 121u - ViewPages::pageSize);
  EXPECT_NE(second.find("<bdi>p119.html</bdi>"), std::string::npos);

  std::string bySize = view("page=tree&sort=size&order=desc").body;
  EXPECT_LT(bySize.find("p119.html"), bySize.find("p118.html"));
  EXPECT_EQ(bySize.find("p000.html"), std::string::npos);  // on the second page

  std::string filtered = view("page=tree&filter=p11").body;
  EXPECT_EQ(count(filtered, "<tr><td class=\"name\">"), 10u);
}

TEST_F(ViewPagesTest, HistoryListsCheckInsAndDiffShowsTheEdit) {
  ASSERT_EQ(put("/a.html", "<p>one</p>\nsame\n", "u1", "first <try>"), "1.1\n");
  context.now += 60;
  ASSERT_EQ(put("/a.html", "<p>two</p>\nsame\n", "u2", "second"), "1.2\n");
  std::string history = view("page=doc&path=/a.html").body;
  EXPECT_LT(history.find("<td>1.2</td><td class=\"name\"><bdi>u2</bdi>"),
            history.find("<td>1.1</td><td class=\"name\"><bdi>u1</bdi>"));
  EXPECT_NE(history.find("<bdi>first &lt;try&gt;</bdi>"), std::string::npos);
  EXPECT_NE(history.find("href=\"/a.html\">Live page"), std::string::npos);

  std::string diff = view("page=diff&path=a.html&from=1.1&to=1.2").body;
  EXPECT_NE(diff.find("<span class=\"del\">-&lt;p&gt;<mark>one</mark>&lt;/p&gt;</span>"),
            std::string::npos)
      << diff;
  EXPECT_NE(diff.find("<span class=\"add\">+&lt;p&gt;<mark>two</mark>&lt;/p&gt;</span>"),
            std::string::npos);
  std::string split = view("page=diff&path=a.html&from=1.1&to=1.2&layout=split").body;
  EXPECT_NE(
      split.find("<tr><td class=\"del\"><code>&lt;p&gt;<mark>one</mark>&lt;/p&gt;</code></td>"
                 "<td class=\"add\"><code>&lt;p&gt;<mark>two</mark>&lt;/p&gt;</code></td></tr>"),
      std::string::npos)
      << split;
  EXPECT_NE(split.find("<tr><td><code>same</code></td><td><code>same</code></td></tr>"),
            std::string::npos);
  EXPECT_NE(diff.find(" same\n"), std::string::npos);
  EXPECT_NE(view("page=diff&path=a.html&from=1.2&to=1.2").body.find("the same"), std::string::npos);
  EXPECT_EQ(view("page=diff&path=a.html&from=1.1&to=1.9").status, 404);
  EXPECT_EQ(view("page=diff&path=a.html&from=x&to=1.2").status, 400);
  EXPECT_NE(
      view("page=text&path=a.html&v=1.1").body.find("<pre>&lt;p&gt;one&lt;/p&gt;\nsame\n</pre>"),
      std::string::npos);
}

TEST_F(ViewPagesTest, AnHtmlPageListsTheFilesItNeedsAndThePagesItLinksTo) {
  ASSERT_EQ(put("/sub/a.html",
                "<img src=\"pic.png\"><a href=\"../b.html\">b</a><a href=\"javascript:x()\">x</a>"
                "<a href=\"http://elsewhere.example/c.html\">c</a><img src=\"pic.png\">",
                "u1", "a"),
            "1.1\n");
  std::string body = view("page=doc&path=/sub/a.html").body;
  size_t needs = body.find("<h3>Files it needs</h3>");
  size_t links = body.find("<h3>Pages it links to</h3>");
  ASSERT_NE(needs, std::string::npos) << body;
  ASSERT_NE(links, std::string::npos);
  // Needed twice, listed once.
  EXPECT_EQ(count(body, "href=\"?page=doc&amp;path=sub/pic.png\""), 1u);
  EXPECT_LT(body.find("sub/pic.png", needs), links);
  EXPECT_GT(body.find("href=\"?page=doc&amp;path=b.html\""), links);
  EXPECT_EQ(body.find("javascript"), std::string::npos);
  EXPECT_EQ(body.find("elsewhere"), std::string::npos);
  ASSERT_EQ(put("/notes.txt", "<a href=\"b.html\">", "u1", "t"), "1.1\n");
  EXPECT_EQ(view("page=doc&path=/notes.txt").body.find("References"), std::string::npos);
}

TEST_F(ViewPagesTest, DiffsMarkOnlyTheChangedWordsAndEscapeThem) {
  ASSERT_EQ(put("/w.html", "keep <b>old</b> words\nremoved line\nsame\n", "u1", "a"), "1.1\n");
  ASSERT_EQ(
      put("/w.html", "keep <i>new</i> words\nsame\nadded \xC3\xA9t\xC3\xA9 line\n", "u1", "b"),
      "1.2\n");
  std::string diff = view("page=diff&path=w.html&from=1.1&to=1.2").body;
  EXPECT_NE(diff.find("-keep &lt;<mark>b&gt;old&lt;/b</mark>&gt; words</span>"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("+keep &lt;<mark>i&gt;new&lt;/i</mark>&gt; words</span>"), std::string::npos);
  // A line without a partner is marked as a whole by its colour, not word by word.
  EXPECT_NE(diff.find("<span class=\"del\">-removed line</span>"), std::string::npos);
  EXPECT_NE(diff.find("<span class=\"add\">+added \xC3\xA9t\xC3\xA9 line</span>"),
            std::string::npos);
}

TEST_F(ViewPagesTest, ActivityIsNewestFirstPagedAndNamesWhoseLockWasBroken) {
  for (int i = 0; i < 110; ++i) {
    context.now = start + i;
    ASSERT_EQ(put("/a.html", "v" + std::to_string(i), "u1", "edit " + std::to_string(i)),
              "1." + std::to_string(i + 1) + "\n");
  }
  context.now = start + 200;
  ASSERT_EQ(run("cmd=handlelock&url=/a.html&lock=1&usr=u1\r\n").substr(0, 9), "locked by");
  context.now = start + 300;
  ASSERT_EQ(run("cmd=updatedb&breaklock=1&url=127.0.0.1:8080/a.html&usr=u2\r\n", Script::database)
                .substr(0, 13),
            "broke the loc");
  std::string first = view("page=activity").body;
  EXPECT_EQ(count(first, "<tr><td>"), ViewPages::pageSize);
  size_t broke = first.find("<td>break</td>");
  size_t locked = first.find("<td>lock</td>");
  size_t newest = first.find("check-in 1.110<");
  ASSERT_NE(broke, std::string::npos);
  EXPECT_LT(broke, locked);
  EXPECT_LT(locked, newest);
  EXPECT_NE(first.find("broke the lock of u1, held since"), std::string::npos);
  EXPECT_NE(first.find("?page=activity&amp;offset=100"), std::string::npos);
  std::string second = view("page=activity&offset=100").body;
  // 110 check-ins, the site's first version, a lock and a break.
  EXPECT_EQ(count(second, "<tr><td>"), 113u - ViewPages::pageSize);
  EXPECT_NE(second.find("Create the site"), std::string::npos);
  EXPECT_EQ(second.find("Next"), std::string::npos);
}

TEST_F(ViewPagesTest, TheThirdScriptNameReachesTheViewThroughTheFront) {
  SiteServer server("zvsite");
  std::string root = tmp.file("site");
  auto environment = [&](const char* method) {
    return [&, method](const char* name) -> const char* {
      std::string n = name;
      if (n == "REQUEST_METHOD") return method;
      if (n == "SCRIPT_NAME") return "/cgi-bin/zvview.cgi";
      if (n == "PATH_INFO") return "/";
      if (n == "QUERY_STRING") return "page=activity";
      if (n == "ZVSITE_ROOT") return root.c_str();
      return nullptr;
    };
  };
  std::string page = server.respond(environment("GET"), "", 0);
  EXPECT_EQ(page.compare(0, 15, "Status: 200 OK\r"), 0) << page.substr(0, 200);
  EXPECT_NE(page.find("Create the site"), std::string::npos);
  std::string refused = server.respond(environment("POST"), "cmd=init", 8);
  EXPECT_EQ(refused.compare(0, 15, "Status: 405 Met"), 0);
}

/*
 * Tests SitePath, which turns a request URL or an index name into a checked site-relative path,
 * and the free helpers beside it for version names, resolving references and HTML names. Each
 * table test runs its rows under SCOPED_TRACE, so a failed row names its input. Request URLs go
 * through SitePath::parse with the hosts below, and names already stored in the index go through
 * SitePath::fromRelative. A refused input must fill `why` and leave the path empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/store/SitePath.h"

namespace {

const std::vector<std::string> hosts = {"127.0.0.1:8080", "srv"};

}  // namespace

// Repeated and "." segments collapse and a trailing "/" goes. A comma splits a version off only at
// the end of the last segment, and only when two dot-separated digit runs follow: ",1.3" and
// ",2.7" split, while ",", ",1.2.3" and an inner "x,y" stay in the name. Other bytes pass
// unchanged, with no percent-decoding.
TEST(SitePath, ReadsWhatTheClientSends) {
  struct Case {
    std::string url;
    std::string relative;
    std::string version;
  } cases[] = {
      {"/a.html", "a.html", ""},
      {"a.html", "a.html", ""},
      {"/sub/dir/a.html", "sub/dir/a.html", ""},
      {"//sub///a.html", "sub/a.html", ""},
      {"/./sub/./a.html", "sub/a.html", ""},
      {"/sub/", "sub", ""},
      {"/", "", ""},
      {"", "", ""},
      {"127.0.0.1:8080/a.html", "a.html", ""},
      {"127.0.0.1:8080", "", ""},
      {"SRV/a.html", "a.html", ""},
      {"srvx/a.html", "srvx/a.html", ""},
      {"127.0.0.1:9999/a.html", "127.0.0.1:9999/a.html", ""},
      {"http://127.0.0.1:8080/sub/a.html", "sub/a.html", ""},
      {"HTTPS://elsewhere/a.html", "a.html", ""},
      {"http://srv", "", ""},
      {"/a.html,1.3", "a.html", "1.3"},
      {"srv/a.html,1.12", "a.html", "1.12"},
      {"/x,y/a.html", "x,y/a.html", ""},
      {"/x,y/a.html,1.2", "x,y/a.html", "1.2"},
      {"/a,b.html", "a,b.html", ""},
      {"/a.html,", "a.html,", ""},
      {"/a.html,2.7", "a.html", "2.7"},
      {"/a.html,1.2.3", "a.html,1.2.3", ""},
      {"/a b&c=d%20.html", "a b&c=d%20.html", ""},
      {"/caf\xc3\xa9.html", "caf\xc3\xa9.html", ""},
      {"/...", "...", ""},
      {"/a..b/..c", "a..b/..c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SitePath path;
    std::string why;
    ASSERT_TRUE(SitePath::parse(c.url, hosts, path, why)) << why;
    EXPECT_EQ(path.relative(), c.relative);
    EXPECT_EQ(path.version(), c.version);
    // url() is always "/" plus relative(), so the empty relative path of the root gives "/".
    EXPECT_EQ(path.url(), "/" + c.relative);
    EXPECT_EQ(path.isRoot(), c.relative.empty());
  }
}

// A ".." segment anywhere is refused, even "/sub/.." that stays inside; "..." and "a..b" pass
// further up. Backslashes, NUL, CR, LF, tab, DEL and names over maxSegment or maxLength are
// refused too. So is any segment some filesystem may read as .git: any case, trailing dots or
// spaces, a "::$" suffix, or "git~" followed by digits.
TEST(SitePath, RefusesHostileNames) {
  const std::string cases[] = {
      "/../etc/passwd",
      "..",
      "/sub/../../a.html",
      "/sub/..",
      "http://srv/../a.html",
      "127.0.0.1:8080/../a.html",
      std::string("/a\0b.html", 9),
      "/a\\..\\b.html",
      "\\etc\\passwd",
      "/a\r\nb.html",
      "/a\tb.html",
      "/a\x7f.html",
      "/" + std::string(SitePath::maxSegment + 1, 'a'),
      "/" + std::string(SitePath::maxLength, 'a'),
      "/.git",
      "/.GIT/config",
      "/sub/.Git/a.html",
      "/.git.",
      "/.git ",
      "/.git. .",
      "/.git::$INDEX_ALLOCATION",
      "/git~1",
      "/GIT~12/a.html",
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    SitePath path;
    std::string why;
    EXPECT_FALSE(SitePath::parse(url, hosts, path, why));
    EXPECT_FALSE(why.empty());
    // A failed parse leaves nothing half set in the path.
    EXPECT_TRUE(path.relative().empty());
  }
}

// Names that only start or end like .git, or have "git~" with no digits after it, are ordinary
// names.
TEST(SitePath, NamesNearGitsOwnAreAccepted) {
  for (const char* url : {"/.gitignore", "/.gitmodules", "/.github/a.html", "/git", "/a.git",
                          "/git~", "/git~x", "/x.git.", "/sub/git/a.html"}) {
    SCOPED_TRACE(url);
    SitePath path;
    std::string why;
    EXPECT_TRUE(SitePath::parse(url, hosts, path, why)) << why;
  }
}

TEST(SitePath, LongestAcceptedNames) {
  SitePath path;
  std::string why;
  std::string segment(SitePath::maxSegment, 'a');
  EXPECT_TRUE(SitePath::parse("/" + segment, hosts, path, why)) << why;
  std::string longest = segment + "/" + segment + "/" + segment + "/" + segment;
  // Asserted first, so the test fails plainly if the limits change so that four full segments and
  // their slashes no longer fit.
  ASSERT_LE(longest.size(), SitePath::maxLength);
  EXPECT_TRUE(SitePath::fromRelative(longest, path, why)) << why;
}

// fromRelative splits off no version, so ",1.2" stays part of the last segment. directory() keeps
// its trailing slash, and a ".." that climbs out is still refused.
TEST(SitePath, RelativeNamesFromTheIndexAreCheckedToo) {
  SitePath path;
  std::string why;
  EXPECT_TRUE(SitePath::fromRelative("sub/a.html,1.2", path, why));
  EXPECT_EQ(path.relative(), "sub/a.html,1.2");
  EXPECT_EQ(path.version(), "");
  EXPECT_EQ(path.directory(), "sub/");
  EXPECT_EQ(path.segments(), (std::vector<std::string>{"sub", "a.html,1.2"}));
  EXPECT_FALSE(SitePath::fromRelative("sub/../../x", path, why));
}

// Only "1." followed by a decimal with no leading zero, from 1 up to 1000000000, is valid.
// versionName must turn each valid number back into the same text.
TEST(SitePath, VersionNumbering) {
  struct Case {
    std::string text;
    bool valid;
    unsigned number;
  } cases[] = {
      {"1.1", true, 1},
      {"1.9", true, 9},
      {"1.10", true, 10},
      {"1.123456", true, 123456},
      {"1.1000000000", true, 1000000000},
      {"1.0", false, 0},
      {"1.01", false, 0},
      {"2.1", false, 0},
      {"1.", false, 0},
      {"1", false, 0},
      {"", false, 0},
      {"1.1a", false, 0},
      {"1.-1", false, 0},
      {"1.1000000001", false, 0},
      {"1.99999999999999999999", false, 0},
      {" 1.1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A sentinel: every failing row expects 0, so parseVersion must write the number on failure
    // too.
    unsigned number = 77;
    EXPECT_EQ(parseVersion(c.text, number), c.valid);
    EXPECT_EQ(number, c.number);
    if (c.valid) {
      EXPECT_EQ(versionName(number), c.text);
    }
  }
}

// The directory ends in "/" or is empty. A leading "/" in the reference starts from the site root,
// "." is dropped, and ".." removes one directory; going above the root or a NUL byte fails and
// leaves the path empty.
TEST(SitePath, ResolvesReferencesInsideTheSiteOnly) {
  struct Case {
    std::string directory;
    std::string reference;
    bool inside;
    std::string path;
  } cases[] = {
      {"", "a.png", true, "a.png"},
      {"sub/", "a.png", true, "sub/a.png"},
      {"sub/", "../a.png", true, "a.png"},
      {"sub/deep/", "../../a.png", true, "a.png"},
      {"sub/", "/img/a.png", true, "img/a.png"},
      {"sub/", "./x/./y.png", true, "sub/x/y.png"},
      {"", "../a.png", false, ""},
      {"sub/", "../../a.png", false, ""},
      {"", std::string("a\0.png", 6), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + " + " + c.reference);
    std::string path;
    EXPECT_EQ(resolveRelative(c.directory, c.reference, path), c.inside);
    EXPECT_EQ(path, c.path);
  }
}

// Only lower-case ".html", ".shtml" and ".htm" endings count, and a bare "html" with no dot does
// not.
TEST(SitePath, HtmlNamesFollowTheClientsRule) {
  EXPECT_TRUE(isHtmlName("a.html"));
  EXPECT_TRUE(isHtmlName("sub/a.shtml"));
  EXPECT_TRUE(isHtmlName("a.htm"));
  EXPECT_FALSE(isHtmlName("a.HTML"));
  EXPECT_FALSE(isHtmlName("a.gif"));
  EXPECT_FALSE(isHtmlName("html"));
}

/*
 * Checks the string helpers that turn a request URL into a site path and take it apart: host and
 * scheme stripping, the ",version" suffix, the HTML test, ".." detection, directory parts and
 * log-message cleaning. Each result is compared as a std::string made by text().
 */
#include <gtest/gtest.h>

#include <string>

#include "client/ZVsitePath.h"

namespace {

// Copies exactly length() characters, so a result is compared by its own extent and not only up to
// the first NUL.
std::string text(const OkStr& s) { return std::string(s, s.length()); }

TEST(ZVsitePath, ReducesUrlsToSitePaths) {
  // The host is stripped only when it starts the URL and matches byte for byte, port included. A
  // scheme prefix in any case drops the whole authority whatever host is passed, and "httpdocs" is
  // not taken for a scheme.
  struct Case {
    const char* url;
    const char* host;
    const char* sitePath;
  } cases[] = {
      {"/docs/a.html", "srv", "/docs/a.html"},
      {"srv/docs/a.html", "srv", "/docs/a.html"},
      {"srv/a.html,1.3", "srv", "/a.html,1.3"},
      {"SRV/a.html", "srv", "SRV/a.html"},        // exact case
      {"/x/srv/a.html", "srv", "/x/srv/a.html"},  // host not at the start
      {"srv:8080/a.html", "srv:8080", "/a.html"},
      {"http://srv/docs/a.html", "other", "/docs/a.html"},
      {"HTTP://srv:81/docs/a.html", "srv", "/docs/a.html"},
      {"https://srv/a.html,1.2", nullptr, "/a.html,1.2"},
      {"http://srv", "", "/"},
      {"/a.html", nullptr, "/a.html"},
      {"httpdocs/a.html", "srv", "httpdocs/a.html"},
      {"srv", "srv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(text(zvSitePath(c.url, c.host)), c.sitePath);
  }
}

// zvSplitVersion cuts the string in place at the last comma only, so "/x,y/a.html,1.2" leaves
// "/x,y/a.html" and returns "1.2".
TEST(ZVsitePath, SplitsTheVersionAtTheLastComma) {
  struct Case {
    const char* input;
    const char* sitePath;
    const char* version;
  } cases[] = {
      {"/a.html,1.3", "/a.html", "1.3"},
      {"/a.html", "/a.html", ""},
      {"/a.html,", "/a.html", ""},
      {"/x,y/a.html,1.2", "/x,y/a.html", "1.2"},
      {",7", "", "7"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    OkStr sitePath(c.input);
    OkStr version = zvSplitVersion(sitePath);
    EXPECT_EQ(text(sitePath), c.sitePath);
    EXPECT_EQ(text(version), c.version);
  }
}

// Case matters, and only the text after the last dot in the whole path is checked, so
// "/x.htmdir/a" counts as HTML but "/a.html/b.txt" does not.
TEST(ZVsitePath, HtmlTestLooksAfterTheLastDotOnly) {
  struct Case {
    const char* sitePath;
    bool html;
  } cases[] = {
      {"/a.html", true},        {"/a.htm", true},   {"/a.shtml", true}, {"/a.HTML", false},
      {"/a.gif", false},        {"/a.", false},     {"/docs/a", false}, {"/x.htmdir/a", true},
      {"/a.html/b.txt", false}, {"/README", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sitePath);
    EXPECT_EQ(zvIsHtmlPath(c.sitePath) != 0, c.html);
  }
}

// ".." counts only as a whole segment, so "..a", "a.." and "..." pass, while the empty segments in
// "//..//a" still let it be found.
TEST(ZVsitePath, FindsParentSegments) {
  struct Case {
    const char* path;
    bool parent;
  } cases[] = {
      {"/docs/a.html", false},
      {"/../a.html", true},
      {"/docs/..", true},
      {"..", true},
      {"../x", true},
      {"/docs/..a/b", false},
      {"/docs/a../b", false},
      {"/...", false},
      {"/./a", false},
      {"//..//a", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zvHasParentSegment(c.path) != 0, c.parent);
  }
}

TEST(ZVsitePath, DirectoryPartKeepsTheLastSlash) {
  EXPECT_EQ(text(zvDirectoryPart("/docs/sub/a.html")), "/docs/sub/");
  EXPECT_EQ(text(zvDirectoryPart("/a.html")), "/");
  EXPECT_EQ(text(zvDirectoryPart("a.html")), "");
  EXPECT_EQ(text(zvDirectoryPart("/docs/")), "/docs/");
}

// Unlike zvDirectoryPart, the last slash is dropped, but a file at the root keeps "/" and a bare
// name gives ".".
TEST(ZVsitePath, ParentDirectoryOfALocalFile) {
  EXPECT_EQ(text(zvParentDirectory("/tmp/work/docs/a.html")), "/tmp/work/docs");
  EXPECT_EQ(text(zvParentDirectory("work/a.html")), "work");
  EXPECT_EQ(text(zvParentDirectory("/a.html")), "/");
  EXPECT_EQ(text(zvParentDirectory("a.html")), ".");
  EXPECT_EQ(text(zvParentDirectory("/docs/")), "/docs");
}

// Only '=' and '&' become spaces, one for one, so the length is kept.
TEST(ZVsitePath, CleaningReplacesOnlyTheBodyDelimiters) {
  EXPECT_EQ(text(zvCleanLogMessage("a=b&c")), "a b c");
  EXPECT_EQ(text(zvCleanLogMessage("fix=now & later")), "fix now   later");
  EXPECT_EQ(text(zvCleanLogMessage("100% +ok\r\n")), "100% +ok\r\n");
  EXPECT_EQ(text(zvCleanLogMessage("")), "");
}

}  // namespace

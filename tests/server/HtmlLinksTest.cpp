/*
 * Tests the scan of a page for the values of its reference attributes, and the checks that decide
 * whether a page is scanned at all. htmlReferences lists each tag, attribute and value with its
 * position and whether the page needs it, links to it, or both. It must refuse exactly the pages
 * withinNesting and pageOverBounds refuse, emptying its output and giving the same reason. It must
 * also survive a page that breaks the parser, and any bytes at all. localReference turns a value
 * into a path inside the site or rejects it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "server/html/HtmlLinks.h"

namespace {

const std::vector<std::string> hosts = {"127.0.0.1:8080"};

// Gives "tag attribute=value", then " needed" for a dependent reference and " linked" for a link,
// so an iframe shows both.
std::string describe(const HtmlReference& reference) {
  return reference.tag + " " + reference.attribute + "=" + reference.value +
         (reference.dependent ? " needed" : "") + (reference.link ? " linked" : "");
}

}  // namespace

TEST(HtmlLinks, FindsWhatAPageNeedsAndLinksTo) {
  const std::string html =
      "<html><head><link rel=\"stylesheet\" href=\"s.css\"><link rel=\"next\" href=\"n.html\">\n"
      "<link rel=\"shortcut icon\" href=\"i.ico\"><script src=\"j.js\"></script></head>\n"
      "<body background=\"bg.png\"><img src=\"a.png\" alt=\"\"><a href=\"b.html\">b</a>\n"
      "<map><area href=\"c.html\"></map><object data=\"o.swf\"></object><embed src=\"e.swf\">\n"
      "<iframe src=\"f.html\"></iframe><video src=\"v.mp4\" poster=\"p.jpg\"><source "
      "src=\"s.webm\"><track src=\"t.vtt\"></video><audio src=\"au.mp3\"></audio>\n"
      "<input type=\"image\" src=\"in.png\"><table background=\"t.png\"><tr><td "
      "background=\"td.png\">x</td></tr></table></body></html>";
  std::vector<HtmlReference> references;
  ASSERT_TRUE(htmlReferences(html, references));
  std::vector<std::string> found;
  for (const HtmlReference& reference : references) found.push_back(describe(reference));
  // In document order; the rel="next" link and the alt attribute are not listed.
  std::vector<std::string> expected = {
      "link href=s.css needed",        "link href=i.ico needed",
      "script src=j.js needed",        "body background=bg.png needed",
      "img src=a.png needed",          "a href=b.html linked",
      "area href=c.html linked",       "object data=o.swf needed",
      "embed src=e.swf needed",        "iframe src=f.html needed linked",
      "video src=v.mp4 needed",        "video poster=p.jpg needed",
      "source src=s.webm needed",      "track src=t.vtt needed",
      "audio src=au.mp3 needed",       "input src=in.png needed",
      "table background=t.png needed", "td background=td.png needed",
  };
  EXPECT_EQ(found, expected);
}

TEST(HtmlLinks, ReportsWhereEachValueStands) {
  std::vector<HtmlReference> found;
  ASSERT_TRUE(htmlReferences("<p>\n  <img src=\"x.png\">\n<a\n href='y.html'>", found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].column, 12u);
  EXPECT_EQ(found[1].line, 4u);
}

TEST(HtmlLinks, RefusesToParsePagesNestedTooDeeply) {
  auto nested = [](const std::string& open, size_t depth) {
    std::string page;
    for (size_t i = 0; i < depth; ++i) page += open;
    return page;
  };
  // Appended to every page, so a page that is parsed always yields at least this reference.
  const std::string image = "<img src=\"deep.png\">";
  // The first cases separate real nesting from tags that close, are void, or are only text. The
  // rest are pages where an HTML parser nests more than a count of start and end tags would show,
  // such as <div/>, which leaves the div open, or end tags the parser ignores.
  struct Case {
    std::string name;
    std::string page;
    bool parsed;
  } cases[] = {
      {"divs at the limit", nested("<div>", maxNesting), true},
      {"divs past the limit", nested("<div>", maxNesting + 1), false},
      {"closed divs", nested("<div></div>", 3 * maxNesting), true},
      {"upper-case tags", nested("<DIV class=x>", maxNesting + 1), false},
      {"paragraphs the parser closes", nested("<p>", 3 * maxNesting), true},
      {"void elements", nested("<br><img src=x>", 3 * maxNesting), true},
      {"void elements closed with />", nested("<br/><img src=x />", 3 * maxNesting), true},
      {"tags in a comment", "<!--" + nested("<div>", 3 * maxNesting) + "-->", true},
      {"tags in a script", "<script>" + nested("<div>", 3 * maxNesting) + "</script>", true},
      {"a big inline image", "<svg>" + nested("<g><path d=x /></g>", 3 * maxNesting) + "</svg>",
       true},
      // What parsers nest although a rougher count would not see it.
      {"/> on an element that is not void", nested("<div/>", maxNesting + 1), false},
      {"end tags of nothing open", nested("<div></x>", maxNesting + 1), false},
      {"end tags the parser ignores", nested("<div><table><td></div>", maxNesting), false},
      {"> in a quoted value", "<x a='>'<!--'>" + nested("<div>", maxNesting + 1), false},
      {"= after /", "<x /=\"a>" + nested("<div>", maxNesting + 1), false},
      {"an end tag in a script's text", nested("<div><script></div></script>", maxNesting + 1),
       false},
      {"a comment ended by --!>", "<!-- a --!>" + nested("<div>", maxNesting + 1), false},
      {"ruby text outside ruby", nested("<rt>", maxNesting + 1), false},
      {"option groups", nested("<optgroup>", maxNesting + 1), false},
      {"table cells inside svg", "<svg>" + nested("<td>", maxNesting + 1), false},
      {"CDATA inside svg", "<svg>" + nested("<g><![CDATA[></g>]]>", maxNesting + 1), false},
      {"plaintext the parser ignores", "<frameset><plaintext>" + nested("<frameset>", maxNesting),
       false},
      {"a style the parser ignores", "<select><style></select>" + nested("<div>", maxNesting + 1),
       false},
      {"/> after a closed svg", "<svg/>" + nested("<x/>", maxNesting + 1), false},
      {"/> after svg's end tag", "<svg><g></svg>" + nested("<x/>", maxNesting + 1), false},
      {"/> after leaving svg", "<svg><div>" + nested("<x/>", maxNesting + 1), false},
      {"/> after an svg a select dropped", "<select><svg><input>" + nested("<x/>", maxNesting + 1),
       false},
      {"/> after an svg a frameset dropped", "<frameset><svg>" + nested("<frameset/>", maxNesting),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // withinNesting and htmlReferences must reach the same verdict on every page.
    EXPECT_EQ(withinNesting(c.page + image), c.parsed);
    // Seeded with a default entry so a refusal is seen to empty the output, not merely to leave it
    // untouched.
    std::vector<HtmlReference> found{HtmlReference()};
    EXPECT_EQ(htmlReferences(c.page + image, found), c.parsed);
    EXPECT_EQ(found.empty(), !c.parsed);
  }
}

TEST(HtmlLinks, RefusesToParsePagesHoldingMoreThanTheParsersAreGiven) {
  auto repeated = [](const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
  };
  // Names a0, a1, and so on all differ, so no duplicate can be merged away.
  auto distinct = [](size_t count) {
    std::string names;
    for (size_t i = 0; i < count; ++i) names += " a" + std::to_string(i);
    return names;
  };
  const std::string image = "<img src=\"a.png\">";
  // These are the exact strings pageOverBounds returns and htmlReferences puts into why.
  const std::string perElement =
      "an element has more than " + std::to_string(maxElementAttributes) + " attributes";
  const std::string perPage =
      "the page has more than " + std::to_string(maxAttributes) + " attributes";
  const std::string nodes =
      "the page has more than " + std::to_string(maxNodes) + " elements and comments";
  // Pairs of attributes; the image adds one more.
  const size_t pairs = maxAttributes / 2;
  // An empty why means the page must be accepted. At the page limit, pairs - 1 of <br a b>, one
  // <br a> and the image's src make 2 * pairs attributes, which equals maxAttributes when that is
  // even; pairs full pairs plus src make one more.
  struct Case {
    std::string name;
    std::string page;
    std::string why;
  } cases[] = {
      {"one element at the attribute limit", "<p" + distinct(maxElementAttributes) + ">", ""},
      {"one element past it", "<p" + distinct(maxElementAttributes + 1) + ">", perElement},
      {"one name repeated past it", "<p" + repeated(" a", maxElementAttributes + 1) + ">",
       perElement},
      {"names run together after quoted values",
       "<p" + repeated(" a=\"x\"b", maxElementAttributes / 2 + 1) + ">", perElement},
      {"past it on an end tag", "<p></p" + distinct(maxElementAttributes + 1) + ">", perElement},
      {"quoted values with spaces are one attribute",
       "<p a=\"" + repeated("x ", 2 * maxElementAttributes) + "\">", ""},
      {"names inside a script are text",
       "<script><p" + distinct(maxElementAttributes + 1) + "></script>", ""},
      {"the page at the attribute limit", repeated("<br a b>", pairs - 1) + "<br a>", ""},
      {"the page past it", repeated("<br a b>", pairs), perPage},
      {"elements at the node limit", repeated("<br>", maxNodes - 1), ""},
      {"elements past it", repeated("<br>", maxNodes + 1), nodes},
      {"comments past it", repeated("<!---->", maxNodes + 1), nodes},
      {"bogus comments past it", repeated("<?x>", maxNodes + 1), nodes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pageOverBounds returns the reason, or an empty string when the page is within bounds.
    EXPECT_EQ(pageOverBounds(c.page + image), c.why);
    std::vector<HtmlReference> found{HtmlReference()};
    // Preset so that an accepted page is seen to clear why rather than leave it as it was.
    std::string why = "unset";
    EXPECT_EQ(htmlReferences(c.page + image, found, why), c.why.empty());
    EXPECT_EQ(why, c.why);
    // An accepted page leaves a single entry, so the seeded entry is not kept beside the image's.
    EXPECT_EQ(found.size(), c.why.empty() ? 1u : 0u);
  }
}

TEST(HtmlLinks, APageThatBreaksTheParserIsNotParsedAndHarmsNothing) {
  // libgumbo 0.10.1 fails an assertion (and aborts) on this page.
  std::string breaking = "<table><svg><td><desc><template></template></table>";
  // A web server may start the program with SIGCHLD ignored.
  for (auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "SIGCHLD ignored" : "SIGCHLD as usual");
    // signal returns the disposition in force, which is restored before the ASSERT below, since a
    // failing ASSERT returns early and would leave SIGCHLD changed.
    auto previous = signal(SIGCHLD, disposition);
    std::vector<HtmlReference> found{HtmlReference()};
    // The breaking markup comes first, so the whole page is refused even though a good image
    // follows it.
    EXPECT_FALSE(htmlReferences(breaking + "<img src=a.png>", found));
    EXPECT_TRUE(found.empty());
    // The same vector is reused after the failure, and a plain page still parses.
    EXPECT_TRUE(htmlReferences("<img src=a.png>", found));
    signal(SIGCHLD, previous);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "a.png");
  }
}

TEST(HtmlLinks, TakesAnyBytes) {
  std::vector<HtmlReference> found;
  // The explicit length keeps the NUL bytes, which would otherwise end the string at its first
  // byte.
  std::string junk("\x00\xff<img src=\"a\x00.png\">\x80<", 23);
  EXPECT_TRUE(htmlReferences(junk, found));
  // An empty page succeeds and yields nothing, which also drops what the previous call found.
  EXPECT_TRUE(htmlReferences("", found));
  EXPECT_TRUE(found.empty());
  // An unfinished tag or an unclosed comment at the end of input does not count against nesting.
  EXPECT_TRUE(withinNesting("<"));
  EXPECT_TRUE(withinNesting("<div"));
  EXPECT_TRUE(withinNesting("<!-- <div>"));
}

// Values are trimmed and resolved against the directory: ../ climbs, a leading / starts at the
// site root, fragment and query are dropped, %20 is decoded while a % without two hex digits
// stays, and a directory gets index.html. An absolute or scheme-relative URL is local only on a
// listed host, whatever the case of its scheme. Other hosts and schemes, bare fragments, empty
// values, climbing above the root, an encoded slash or NUL, and a backslash are rejected.
TEST(HtmlLinks, ResolvesLocalReferencesOnly) {
  struct Case {
    std::string value;
    std::string directory;
    bool local;
    std::string path;
  } cases[] = {
      {"a.png", "", true, "a.png"},
      {"  a.png\n", "", true, "a.png"},
      {"a.png", "sub/", true, "sub/a.png"},
      {"../a.png", "sub/", true, "a.png"},
      {"/img/a.png", "sub/", true, "img/a.png"},
      {"a.html#top", "", true, "a.html"},
      {"a.html?x=1#y", "", true, "a.html"},
      {"my%20page.html", "", true, "my page.html"},
      {"100%.html", "", true, "100%.html"},
      {"sub/", "", true, "sub/index.html"},
      {".", "sub/", true, "sub/index.html"},
      {"..", "sub/", true, "index.html"},
      {"/", "sub/", true, "index.html"},
      {"http://127.0.0.1:8080/x/y.html", "sub/", true, "x/y.html"},
      {"HTTP://127.0.0.1:8080", "sub/", true, "index.html"},
      {"//127.0.0.1:8080/z.png", "", true, "z.png"},
      {"http://elsewhere/x.html", "", false, ""},
      {"//elsewhere/z.png", "", false, ""},
      {"mailto:someone@example.org", "", false, ""},
      {"javascript:void(0)", "", false, ""},
      {"data:image/png;base64,AAAA", "", false, ""},
      {"#top", "", false, ""},
      {"", "", false, ""},
      {"../../a.png", "sub/", false, ""},
      {"a%2Fb.png", "", false, ""},
      {"a%00.png", "", false, ""},
      {"a\\b.png", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + " + " + c.value);
    std::string path;
    EXPECT_EQ(localReference(c.value, c.directory, hosts, path), c.local);
    // A rejected value leaves path empty.
    EXPECT_EQ(path, c.path);
  }
}

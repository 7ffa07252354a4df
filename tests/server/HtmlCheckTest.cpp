/*
 * Exercises checkHtml, which reports findings with text, line, column and an error flag. A page
 * nested past maxNesting, an element with more than maxElementAttributes attributes, or a page the
 * checker cannot handle each yields one error finding instead of a check. The form with a count
 * lists at most maxFindings findings and reports how many more there were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/html/HtmlCheck.h"
#include "server/html/HtmlLinks.h"

namespace {

const std::string clean =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>t</title>\n</head>\n"
    "<body>\n<p>fine</p>\n</body>\n</html>\n";

// Matches by substring, so the wording around the expected text may change without breaking the
// tests.
bool mentions(const std::vector<HtmlFinding>& findings, const std::string& text, unsigned line) {
  for (const HtmlFinding& finding : findings) {
    if (finding.text.find(text) != std::string::npos && finding.line == line) return true;
  }
  return false;
}

}  // namespace

TEST(HtmlCheck, ACleanPageHasNoFindings) { EXPECT_TRUE(checkHtml(clean).empty()); }

TEST(HtmlCheck, FindsAnUnclosedTagWithItsPosition) {
  std::string page = clean;
  page.replace(page.find("<p>fine</p>"), 11, "<p><b>fine</p>");
  std::vector<HtmlFinding> findings = checkHtml(page);
  ASSERT_FALSE(findings.empty());
  EXPECT_TRUE(mentions(findings, "missing </b>", 8)) << findings[0].text;
  EXPECT_GT(findings[0].column, 0u);
}

TEST(HtmlCheck, ReportsEveryFindingNotJustTheFirstFew) {
  std::string body;
  for (int i = 0; i < 20; ++i) body += "<p><b>x</p>\n";
  std::string page = clean;
  page.replace(page.find("<p>fine</p>\n"), 12, body);
  EXPECT_GE(checkHtml(page).size(), 20u);
}

TEST(HtmlCheck, SaysSoWhenAPageIsNestedTooDeeplyToCheck) {
  std::string deep;
  // Using <= makes maxNesting + 1 spans, one past the limit.
  for (size_t i = 0; i <= maxNesting; ++i) deep += "<span>";
  std::vector<HtmlFinding> findings = checkHtml(deep);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].error);
  EXPECT_NE(findings[0].text.find("nest deeper"), std::string::npos);
}

TEST(HtmlCheck, APageOfCountlessAttributesIsNotChecked) {
  // About 1 MB: one element with 130,000 distinct attributes, which would
  // keep libtidy busy far beyond any CPU limit a request can afford.
  std::string page = "<p";
  for (int i = 0; i < 130000; ++i) page += " a" + std::to_string(i);
  page += ">";
  std::vector<HtmlFinding> findings = checkHtml(page);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].error);
  EXPECT_EQ(findings[0].text, "an element has more than " + std::to_string(maxElementAttributes) +
                                  " attributes; the page was not checked");
}

TEST(HtmlCheck, APageThatBreaksTidySaysSoAndHarmsNothing) {
  // libtidy 5.6 crashes on this page.
  std::vector<HtmlFinding> findings = checkHtml("<button><!DOCTYPE x><map>");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].error);
  EXPECT_EQ(findings[0].text, "the HTML checker failed on it; the page was not checked");
  // A second call after the failure still finds the unclosed <b>, so a failed check leaves the
  // checker usable.
  EXPECT_TRUE(mentions(checkHtml("<p><b>x</p>"), "missing </b>", 1));
}

TEST(HtmlCheck, ListsTheFirstFindingsAndCountsTheRest) {
  // Each paragraph adds the same warnings (an unclosed <b>) to those of the page itself.
  auto page = [](size_t paragraphs) {
    std::string body;
    for (size_t i = 0; i < paragraphs; ++i) body += "<p><b>x</p>\n";
    std::string text = clean;
    return text.replace(text.find("<p>fine</p>\n"), 12, body);
  };
  // 99 is a value checkHtml must overwrite; reading 0 back shows it does so even when nothing is
  // left out.
  size_t unlisted = 99;
  size_t few = checkHtml(page(3), unlisted).size();
  EXPECT_EQ(unlisted, 0u);
  size_t each = checkHtml(page(4), unlisted).size() - few;
  ASSERT_GT(each, 0u);
  // Derived rather than fixed: if few is 7 and each 2, the page itself gives 1; with a cap of 100,
  // filling is 49 (99 findings), and 50 paragraphs give 101, so 100 are listed and 1 is unlisted.
  size_t ofThePage = few - 3 * each;
  size_t filling = (maxFindings - ofThePage) / each;
  for (size_t paragraphs : {filling, filling + 1, 3 * maxFindings / each}) {
    SCOPED_TRACE(paragraphs);
    size_t all = ofThePage + paragraphs * each;
    std::vector<HtmlFinding> findings = checkHtml(page(paragraphs), unlisted);
    EXPECT_EQ(findings.size(), std::min(all, maxFindings));
    EXPECT_EQ(unlisted, all - findings.size());
    // The one-argument form lists exactly as many.
    EXPECT_EQ(checkHtml(page(paragraphs)).size(), findings.size());
  }
}

/*
 * Tests SiteSettings::normalise, which checks a setting's value by the setting's name and rewrites
 * it in place into the single form that is stored, and SiteSettings::list, which splits a stored
 * list back into entries. normalise returns ok, refused or tooLong. The stored value is compared
 * only on ok, and `why` must be filled on each other verdict.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/store/SiteSettings.h"

using Verdict = SiteSettings::Verdict;

TEST(SiteSettings, OneSetOfRulesStoresEachSettingInOneForm) {
  const std::vector<std::string> hosts = {"127.0.0.1:8080"};
  // The loop stops before another ";a" would pass maxText, so the sent text is never longer than
  // maxText.
  std::string manyFolders = "a";
  while (manyFolders.size() + 2 <= SiteSettings::maxText) manyFolders += ";a";
  struct Case {
    const char* name;
    std::string value;
    Verdict verdict;
    std::string stored;
  } cases[] = {
      {"name", "Demo site", Verdict::ok, "Demo site"},
      {"name", "", Verdict::refused, ""},
      {"name", "a\tb", Verdict::refused, ""},
      {"name", "x ZV_ERROR:5:y", Verdict::refused, ""},
      {"name", std::string(SiteSettings::maxText, 'n'), Verdict::ok,
       std::string(SiteSettings::maxText, 'n')},
      {"name", std::string(SiteSettings::maxText + 1, 'n'), Verdict::tooLong, ""},
      {"homepages", "start.html;;127.0.0.1:8080/sub/home.html", Verdict::ok,
       "/start.html;/sub/home.html"},
      {"homepages", ";", Verdict::refused, ""},
      {"homepages", "/", Verdict::refused, ""},
      {"homepages", "../x.html", Verdict::refused, ""},
      {"dirskip", "", Verdict::ok, ""},
      // Fits as sent, but each entry gains a "/" when stored.
      {"dirskip", manyFolders, Verdict::tooLong, ""},
      {"dirskip", "private;/sub/deep/", Verdict::ok, "/private;/sub/deep"},
      {"lock-expiry", "3600", Verdict::ok, "3600"},
      {"lock-expiry", "007", Verdict::ok, "7"},
      {"lock-expiry", "-1", Verdict::refused, ""},
      {"lock-expiry", "soon", Verdict::refused, ""},
      {"lock-expiry", "", Verdict::refused, ""},
      {"log", "no", Verdict::ok, "no"},
      {"email", "a@b", Verdict::ok, "a@b"},
      {"admins", "alice,carol", Verdict::ok, "alice,carol"},
      {"admins", "alice,,carol,", Verdict::ok, "alice,carol"},
      {"admins", "", Verdict::ok, ""},
      {"admins", "alice,bob.", Verdict::refused, ""},
      {"admins", "alice;carol", Verdict::refused, ""},
      {"colour", "blue", Verdict::refused, ""},
  };
  for (const Case& c : cases) {
    // The value is cut to 40 bytes in the trace, since some rows are maxText long.
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 40));
    std::string value = c.value, why;
    EXPECT_EQ(SiteSettings::normalise(c.name, value, hosts, why), c.verdict);
    if (c.verdict == Verdict::ok)
      EXPECT_EQ(value, c.stored);
    else
      EXPECT_FALSE(why.empty());
  }
}

// The separator depends on the setting: ";" for homepages, "," for admins. Empty entries,
// including one after a trailing separator, are skipped, and an empty value gives an empty list.
TEST(SiteSettings, ListsSplitAtTheSeparatorAndSkipEmptyEntries) {
  EXPECT_EQ(SiteSettings::list("homepages", "/a.html;;/b.html;"),
            (std::vector<std::string>{"/a.html", "/b.html"}));
  EXPECT_EQ(SiteSettings::list("admins", "alice,,carol"),
            (std::vector<std::string>{"alice", "carol"}));
  EXPECT_TRUE(SiteSettings::list("dirskip", "").empty());
}

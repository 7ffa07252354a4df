// The three-way merge `zvc update` makes of a locally edited copy.
#include <gtest/gtest.h>

#include "cli/ZvcMerge.h"

namespace {

TEST(ZvcMerge, EditsApartMergeCleanlyAndOverlappingOnesAreMarked) {
  const std::string base = "one\ntwo\nthree\nfour\nfive\n";
  struct Case {
    const char* name;
    std::string yours, theirs;
    bool conflicts;
    std::string merged;  // "" where only the markers are checked
  };
  const Case cases[] = {
      {"only yours", "one\nTWO\nthree\nfour\nfive\n", base, false, "one\nTWO\nthree\nfour\nfive\n"},
      {"only the site's", base, "one\ntwo\nthree\nfour\nFIVE\n", false,
       "one\ntwo\nthree\nfour\nFIVE\n"},
      {"apart", "ONE\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nFIVE\n", false,
       "ONE\ntwo\nthree\nfour\nFIVE\n"},
      {"the same edit", "one\ntwo\nTHREE\nfour\nfive\n", "one\ntwo\nTHREE\nfour\nfive\n", false,
       "one\ntwo\nTHREE\nfour\nfive\n"},
      {"overlapping", "one\ntwo\nthree (yours)\nfour\nfive\n",
       "one\ntwo\nthree (site)\nfour\nfive\n", true,
       "one\ntwo\n<<<<<<< yours\nthree (yours)\n=======\nthree (site)\n>>>>>>> site 1.3\nfour\n"
       "five\n"},
      {"no final newline", "one\ntwo\nthree\nfour\nfive", "ONE\ntwo\nthree\nfour\nfive\n", false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvcMergeResult r = mergeTexts(base, c.yours, c.theirs, "1.3");
    ASSERT_TRUE(r.merged) << r.text;
    EXPECT_EQ(r.conflicts, c.conflicts);
    EXPECT_EQ(holdsConflictMarkers(r.text), c.conflicts) << r.text;
    if (!c.merged.empty()) {
      EXPECT_EQ(r.text, c.merged);
    }
  }
}

TEST(ZvcMerge, ConflictMarkersCountOnlyAtTheStartOfALine) {
  EXPECT_TRUE(holdsConflictMarkers("<<<<<<< yours\n"));
  EXPECT_TRUE(holdsConflictMarkers("a\n<<<<<<< yours\nb\n"));
  EXPECT_FALSE(holdsConflictMarkers("a <<<<<<< b\n"));
  EXPECT_FALSE(holdsConflictMarkers("<<<<<<<\n"));
  EXPECT_FALSE(holdsConflictMarkers(""));
}

}  // namespace

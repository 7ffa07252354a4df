// Three-way merge of texts, as git merges a file: libgit2's git_merge_file
// on the common base, your version and the site's.
#ifndef ZV_CLI_ZVCMERGE_H
#define ZV_CLI_ZVCMERGE_H

#include <string>

struct ZvcMergeResult {
  bool merged = false;     // false: libgit2 failed (`text` holds why)
  bool conflicts = false;  // overlapping edits, marked in `text`
  std::string text;
};

// Merges `yours` and `theirs`, both edited from `base`; the conflict markers
// name your side "yours" and the site's "site VERSION".
ZvcMergeResult mergeTexts(const std::string& base, const std::string& yours,
                          const std::string& theirs, const std::string& siteVersion);

// True when `text` holds a line that starts a conflict marker ("<<<<<<< ").
bool holdsConflictMarkers(const std::string& text);

#endif

// Writing a site's history out as a plain git repository (zvsite export-git,
// zvsite migrate): either a copy of an embedded site's history.git (its
// objects and "main", fetched in one pack), or the same commits made again
// from a record of the changes. Made again, a change becomes the commit
// SiteHistory::commit makes of it, so a history exports to the same commit
// ids whichever store holds it: those ids depend only on the trees, authors,
// times and messages. Both write a new bare repository at `gitDir` (which
// must not exist) whose HEAD names "main"; false with the reason in `why`,
// and whatever was written is then the caller's to remove.
#ifndef ZV_SERVER_HISTORYEXPORT_H
#define ZV_SERVER_HISTORYEXPORT_H

#include <functional>
#include <string>
#include <vector>

#include "server/store/SiteHistory.h"

// A copy of the history in `fromGitDir` (its branch "main" and every object
// it reaches); `head` is the commit "main" names afterwards ("" when empty).
bool copyHistory(const std::string& fromGitDir, const std::string& gitDir, std::string& head,
                 std::string& why);

// The changes of a site, oldest first: each call of `next` fills `change`
// (author, time, message and what it did to each document, as
// SiteHistory::CommitInfo says) and returns true, or returns false at the end
// (with `why` set on a failure). `blob` gives the bytes of a blob id.
struct ChangeSource {
  std::function<bool(SiteHistory::CommitInfo& change, std::string& why)> next;
  std::function<bool(const std::string& id, std::string& content, std::string& why)> blob;
};

// The edits that make `change` again, removals first (a change may put a
// document where it removed a folder, or the other way round, and a commit
// takes its edits in order); the edits point into `contents`, which holds
// the bytes `source` gave.
bool editsOf(const SiteHistory::CommitInfo& change, const ChangeSource& source,
             std::vector<std::string>& contents, std::vector<SiteHistory::Change>& edits,
             std::string& why);

// The changes of `source` made again as commits in a new repository at
// `gitDir`; `head` and `count` are the last commit and how many there are.
bool replayHistory(const ChangeSource& source, const std::string& gitDir, std::string& head,
                   size_t& count, std::string& why);

// The commits of `history` along first parents, oldest first, as a
// ChangeSource (for replayHistory and for moving a site into another store).
// `source` reads `history`, which must outlive it; false when the list of
// commits cannot be read.
bool historyChanges(SiteHistory& history, ChangeSource& source, std::string& why);

#endif

/*
 * Moves a site's history into another repository in two ways: copyHistory fetches the main branch
 * into a new bare repository, while replayHistory commits each change from a ChangeSource again
 * into a newly created history. historyChanges builds such a source over an existing SiteHistory,
 * and editsOf turns one described commit into the edits a commit takes, reading blobs through the
 * source. Failures come back as false with a reason in why.
 */
#include "server/store/HistoryExport.h"

#include <memory>
#include <vector>

#include "server/store/GitLibrary.h"

namespace {

const char* const branch = "main";
const char* const branchRef = "refs/heads/main";

// Always false, so callers can return it directly; the reason is what followed by libgit2's last
// error message, or "failed" when there is none.
bool failed(const char* what, std::string& why) {
  const git_error* error = git().git_error_last();
  why = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "failed");
  return false;
}

struct RepositoryFree {
  void operator()(git_repository* repo) const { git().git_repository_free(repo); }
};
struct RemoteFree {
  void operator()(git_remote* remote) const { git().git_remote_free(remote); }
};

}  // namespace

bool copyHistory(const std::string& fromGitDir, const std::string& gitDir, std::string& head,
                 std::string& why) {
  head.clear();
  // libgit2 set up as the sites want it: no user's git configuration,
  // objects written with fsync.
  if (!SiteHistory::start(why)) return false;
  git_repository_init_options options;
  git().git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // NO_REINIT makes the call fail when gitDir already holds a repository, so a copy never lands on
  // existing history.
  options.flags =
      GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
  options.initial_head = branch;
  git_repository* made = nullptr;
  if (git().git_repository_init_ext(&made, gitDir.c_str(), &options) != 0)
    return failed("creating the repository", why);
  std::unique_ptr<git_repository, RepositoryFree> repo(made);
  // Anonymous: the copy keeps no remote pointing back into the site.
  git_remote* anonymous = nullptr;
  if (git().git_remote_create_anonymous(&anonymous, repo.get(), fromGitDir.c_str()) != 0)
    return failed("reading the history", why);
  std::unique_ptr<git_remote, RemoteFree> remote(anonymous);
  // The leading + lets the fetch force the local main to the source's main; the array is writable
  // because git_strarray holds char*.
  char refspec[] = "+refs/heads/main:refs/heads/main";
  char* specs[] = {refspec};
  git_strarray refspecs = {specs, 1};
  git_fetch_options fetch;
  git().git_fetch_options_init(&fetch, GIT_FETCH_OPTIONS_VERSION);
  fetch.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  if (git().git_remote_fetch(remote.get(), &refspecs, &fetch, nullptr) != 0)
    return failed("copying the history", why);
  git_oid id;
  int found = git().git_reference_name_to_id(&id, repo.get(), branchRef);
  // A source with no commits has no main to copy: success with an empty head.
  if (found == GIT_ENOTFOUND) return true;
  if (found != 0) return failed("reading the copied head", why);
  char text[GIT_OID_HEXSZ + 1];
  git().git_oid_tostr(text, sizeof text, &id);
  head = text;
  return true;
}

bool editsOf(const SiteHistory::CommitInfo& change, const ChangeSource& source,
             std::vector<std::string>& contents, std::vector<SiteHistory::Change>& edits,
             std::string& why) {
  contents.clear();
  edits.clear();
  // Reserved whole: the edits point into the texts, which must not move.
  contents.reserve(change.deltas.size());
  // Removals go first in the edit list, ahead of every added or changed file.
  for (const SiteHistory::Delta& delta : change.deltas) {
    if (delta.kind != SiteHistory::Delta::deleted) continue;
    SiteHistory::Change removal;
    removal.path = delta.path;
    removal.remove = true;
    edits.push_back(removal);
  }
  for (const SiteHistory::Delta& delta : change.deltas) {
    if (delta.kind == SiteHistory::Delta::deleted) continue;
    // contents was reserved for every delta, so emplace_back never reallocates and the text that
    // earlier edits point into stays put.
    contents.emplace_back();
    if (!source.blob(delta.blob, contents.back(), why)) return false;
    SiteHistory::Change put;
    put.path = delta.path;
    put.content = contents.back();
    put.executable = delta.executable;
    edits.push_back(put);
  }
  return true;
}

bool replayHistory(const ChangeSource& source, const std::string& gitDir, std::string& head,
                   size_t& count, std::string& why) {
  head.clear();
  count = 0;
  SiteHistory out;
  if (!out.create(gitDir, why)) return false;
  SiteHistory::CommitInfo change;
  while (source.next(change, why)) {
    std::vector<std::string> contents;
    std::vector<SiteHistory::Change> changes;
    if (!editsOf(change, source, contents, changes, why)) return false;
    bool conflict = false;
    if (!out.commit(changes, change.author, change.time, change.message, head, conflict, why)) {
      // count is the number already replayed, so after 3 good commits the failure reads "making
      // change 4 again".
      why = "making change " + std::to_string(count + 1) + " again: " + why;
      return false;
    }
    ++count;
  }
  // next() returns false both at the end and on failure; only an empty why tells a clean end.
  return why.empty();
}

bool historyChanges(SiteHistory& history, ChangeSource& source, std::string& why) {
  // ids and at are shared so the copies of next held in source keep the list and position alive
  // after this returns; history is captured by reference and must outlive source.
  auto ids = std::make_shared<std::vector<std::string>>();
  if (!history.commitsSince("", *ids, why)) return false;
  auto at = std::make_shared<size_t>(0);
  source.next = [&history, ids, at](SiteHistory::CommitInfo& change, std::string& why) {
    why.clear();
    // why is cleared first so reaching the end reads as a clean end in replayHistory.
    if (*at == ids->size()) return false;
    return history.describe((*ids)[(*at)++], change, why);
  };
  source.blob = [&history](const std::string& id, std::string& content, std::string& why) {
    return history.readBlob(id, content, why);
  };
  return true;
}

#include "cli/ZvcMerge.h"

#include <git2.h>

namespace {

const char* const conflictStart = "<<<<<<< ";

git_merge_file_input inputOf(const std::string& text, const char* label) {
  git_merge_file_input input = GIT_MERGE_FILE_INPUT_INIT;
  input.ptr = text.data();
  input.size = text.size();
  input.path = label;
  return input;
}

}  // namespace

ZvcMergeResult mergeTexts(const std::string& base, const std::string& yours,
                          const std::string& theirs, const std::string& siteVersion) {
  git_libgit2_init();
  ZvcMergeResult result;
  std::string siteLabel = "site " + siteVersion;
  git_merge_file_input ancestor = inputOf(base, "base");
  git_merge_file_input ours = inputOf(yours, "yours");
  git_merge_file_input other = inputOf(theirs, siteLabel.c_str());
  git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
  options.ancestor_label = "base";
  options.our_label = "yours";
  options.their_label = siteLabel.c_str();
  git_merge_file_result merged = {};
  if (git_merge_file(&merged, &ancestor, &ours, &other, &options) != 0) {
    const git_error* error = git_error_last();
    result.text = error != nullptr ? error->message : "the merge failed";
  } else {
    result.merged = true;
    result.conflicts = merged.automergeable == 0;
    result.text.assign(merged.ptr, merged.len);
  }
  git_merge_file_result_free(&merged);
  git_libgit2_shutdown();
  return result;
}

bool holdsConflictMarkers(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, std::string(conflictStart).size(), conflictStart) == 0) return true;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

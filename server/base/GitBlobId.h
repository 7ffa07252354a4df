// The id git gives `content` as a blob (SHA-1 of "blob <size>\0" and the
// bytes), as 40 lowercase hex digits, through libmd (the BSD digest library)
// opened on first use: a request that only needs to know whether bytes it already holds
// are a given version can tell so without loading and starting libgit2 (whose
// start parses the system's CA bundle). Ids written into the history still
// come from libgit2 (SiteHistory::blobId), whose SHA-1 also detects collision
// attacks; this one is only ever compared with ids the history made.
#ifndef ZV_SERVER_GITBLOBID_H
#define ZV_SERVER_GITBLOBID_H

#include <string>
#include <string_view>

// False with the reason in `why` when libmd cannot be opened.
bool gitBlobId(std::string_view content, std::string& id, std::string& why);

#endif

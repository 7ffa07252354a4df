// The references an HTML document makes, found by parsing it with gumbo:
// the files it needs to display (images, scripts, style sheets, frames,
// objects, media) and the pages it links to (anchors, image-map areas,
// frames), with the line and column of each attribute value. Works on any
// bytes (gumbo repairs what is not HTML); the walk uses its own stack, so
// deep nesting costs memory, not the call stack.
#ifndef ZV_SERVER_HTMLLINKS_H
#define ZV_SERVER_HTMLLINKS_H

#include <string>
#include <string_view>
#include <vector>

struct HtmlReference {
  // A frame is both: the page needs it and links to it.
  bool dependent = false;
  bool link = false;
  std::string tag;
  std::string attribute;
  std::string value;
  unsigned line = 0;
  unsigned column = 0;
};

std::vector<HtmlReference> htmlReferences(std::string_view html);

// The site-relative path that `value` names when it appears in a document in
// folder `directory` ("sub/" or ""): fragment and query go, %XX escapes are
// decoded, "." and ".." are applied, and a folder means its index.html. False
// for a reference outside the site: another host, another scheme (mailto:,
// javascript:, data:), only a fragment, or a name the site refuses. A full
// URL stays local when its host is one of `hosts`.
bool localReference(std::string_view value, std::string_view directory,
                    const std::vector<std::string>& hosts, std::string& path);

#endif

// The references an HTML document makes, found by parsing it with gumbo:
// the files it needs to display (images, scripts, style sheets, frames,
// objects, media) and the pages it links to (anchors, image-map areas,
// frames), with the line and column of each attribute value. Works on any
// bytes (gumbo repairs what is not HTML). HTML parsers spend time that grows
// with the square of the nesting depth and of an element's attributes (each
// is compared with those before it), and memory with the elements and
// attributes of the page, so a page beyond the bounds below is not parsed at
// all (pageOverBounds() tells in linear time).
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

constexpr size_t maxNesting = 4096;
// An element's attributes cost gumbo and libtidy their square; real pages
// carry a handful.
constexpr size_t maxElementAttributes = 256;
// Attributes of the whole page: libtidy spends about 10 us on each.
constexpr size_t maxAttributes = 100000;
// Elements and comments of the whole page, each a node of the parsed tree
// (gumbo needs about 200 bytes a node, its text aside).
constexpr size_t maxNodes = 200000;

// False when `html` nests elements deeper than maxNesting, counted so that
// the count is never below what an HTML parser builds (a hostile page must
// not slip past it): start tags of elements that need an end tag, read as
// the parser's tokenizer reads them, less only end tags that surely close the
// innermost counted element. Void elements and those the parser closes by
// itself (p, li, td, ...) do not count outside svg and math; "/>" closes an
// element only inside them.
bool withinNesting(std::string_view html);

// Why `html` is beyond what the parsers are given ("elements nest deeper than
// 4096 levels", "an element has more than 256 attributes", ...); "" when it
// is within every bound. Attributes are counted as the tokenizer starts them
// (end tags and repeated names too), elements and comments by their tags.
std::string pageOverBounds(std::string_view html);

// The references of `html`, in document order; false (and none) when the page
// is beyond the bounds (pageOverBounds) or the parser failed on it. The parser runs
// in a child process (IsolatedRun.h): libgumbo aborts on some malformed pages.
bool htmlReferences(std::string_view html, std::vector<HtmlReference>& out);
// The same, saying in `why` why a page was not parsed.
bool htmlReferences(std::string_view html, std::vector<HtmlReference>& out, std::string& why);

// The site-relative path that `value` names when it appears in a document in
// folder `directory` ("sub/" or ""): fragment and query go, %XX escapes are
// decoded, "." and ".." are applied, and a folder means its index.html. False
// for a reference outside the site: another host, another scheme (mailto:,
// javascript:, data:), only a fragment, or a name the site refuses. A full
// URL stays local when its host is one of `hosts`.
bool localReference(std::string_view value, std::string_view directory,
                    const std::vector<std::string>& hosts, std::string& path);

#endif

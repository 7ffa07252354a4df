/*
 * Finds what a page refers to and turns a reference into a site path. withinNesting is a cheap tag
 * scan that refuses pages nesting deeper than maxNesting before any parser sees them.
 * htmlReferences parses with Gumbo and walks the element tree in document order. It emits one
 * reference per attribute that the rules table names, plus <link> hrefs for style sheets and
 * icons. localReference takes one such value and gives a site-relative path when it is relative or
 * points at one of the given hosts over http or https.
 */
#include "server/HtmlLinks.h"

#include <gumbo.h>
#include <strings.h>

#include <cctype>
#include <set>

#include "server/SitePath.h"

namespace {

// Appended when a reference names a folder, and used when resolution yields an empty path.
const char* const folderPage = "index.html";

// Elements without content or closed by the parser on its own: they add no depth.
const std::set<std::string> selfClosing = {
    "area",     "base",   "br",       "col",   "embed", "hr",     "img",   "input", "link",
    "meta",     "param",  "source",   "track", "wbr",   "keygen", "p",     "li",    "dt",
    "dd",       "option", "optgroup", "tr",    "td",    "th",     "tbody", "thead", "tfoot",
    "colgroup", "rp",     "rt",       "html",  "head",  "body"};
// Elements whose content is text up to their end tag.
const std::set<std::string> rawText = {"script", "style", "textarea", "title", "xmp"};

// One row per tag and attribute pair to copy; the two flags are passed into the reference
// unchanged.
struct Rule {
  GumboTag tag;
  const char* attribute;
  bool dependent;
  bool link;
};

const Rule rules[] = {
    {GUMBO_TAG_IMG, "src", true, false},         {GUMBO_TAG_INPUT, "src", true, false},
    {GUMBO_TAG_SCRIPT, "src", true, false},      {GUMBO_TAG_FRAME, "src", true, true},
    {GUMBO_TAG_IFRAME, "src", true, true},       {GUMBO_TAG_OBJECT, "data", true, false},
    {GUMBO_TAG_EMBED, "src", true, false},       {GUMBO_TAG_AUDIO, "src", true, false},
    {GUMBO_TAG_VIDEO, "src", true, false},       {GUMBO_TAG_VIDEO, "poster", true, false},
    {GUMBO_TAG_SOURCE, "src", true, false},      {GUMBO_TAG_TRACK, "src", true, false},
    {GUMBO_TAG_BODY, "background", true, false}, {GUMBO_TAG_TABLE, "background", true, false},
    {GUMBO_TAG_TD, "background", true, false},   {GUMBO_TAG_TH, "background", true, false},
    {GUMBO_TAG_A, "href", false, true},          {GUMBO_TAG_AREA, "href", false, true},
};

// Whether a <link> element names a style sheet or an icon the page shows.
bool linkNeeded(const GumboElement& element) {
  // The rel value is lowercased and searched for a substring, so "Shortcut Icon" and
  // "apple-touch-icon" also count.
  const GumboAttribute* rel = gumbo_get_attribute(&element.attributes, "rel");
  if (rel == nullptr) return false;
  std::string words = rel->value;
  for (char& c : words) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return words.find("stylesheet") != std::string::npos || words.find("icon") != std::string::npos;
}

void addReference(const GumboElement& element, const char* attribute, bool dependent, bool link,
                  std::vector<HtmlReference>& out) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, attribute);
  if (found == nullptr) return;
  HtmlReference reference;
  reference.dependent = dependent;
  reference.link = link;
  reference.tag = gumbo_normalized_tagname(element.tag);
  reference.attribute = attribute;
  reference.value = found->value;
  reference.line = found->value_start.line;
  reference.column = found->value_start.column;
  out.push_back(std::move(reference));
}

bool schemeChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length must match exactly, and then the text is compared case-insensitively: "SRV" matches
// "srv", but "srv:80" does not.
bool isHost(std::string_view authority, const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) {
    if (host.size() == authority.size() &&
        strncasecmp(host.data(), authority.data(), host.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Returns false only once the open depth passes maxNesting. An unterminated comment or tag ends
// the scan with true. A closing tag lowers the depth by one whatever its name, never below 0.
bool withinNesting(std::string_view html) {
  size_t depth = 0;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    ++at;
    if (html.substr(at, 3) == "!--") {
      size_t end = html.find("-->", at);
      if (end == std::string_view::npos) return true;
      at = end + 3;
      continue;
    }
    bool closing = at < html.size() && html[at] == '/';
    if (closing) ++at;
    size_t nameEnd = at;
    while (nameEnd < html.size() && isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
    // A '<' not followed by letters or digits, as in "a < b" or "<!DOCTYPE", adds no depth; the
    // scan resumes just past it.
    if (nameEnd == at) continue;
    std::string name(html.substr(at, nameEnd - at));
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t close = html.find('>', nameEnd);
    if (close == std::string_view::npos) return true;
    at = close + 1;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    // A tag ending in "/>", as in "<div/>", opens nothing. close is at least nameEnd, which is
    // past at, so close - 1 stays in range.
    if (html[close - 1] == '/' || selfClosing.count(name)) continue;
    if (rawText.count(name)) {
      // The content is skipped up to the next "</", so tag-like text inside a script is not
      // counted.
      size_t end = html.find("</", at);
      at = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    if (++depth > maxNesting) return false;
  }
  return true;
}

bool htmlReferences(std::string_view html, std::vector<HtmlReference>& out) {
  out.clear();
  // Returns false only for a page that nests too deep, and then out is empty.
  if (!withinNesting(html)) return false;
  // Each parse error keeps a copy of the open-element stack; a hostile page
  // of nested tags would make that quadratic, and nothing here reads errors.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr) return true;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // Text and comment nodes are skipped; template contents are walked like elements.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    // Several rows can match one tag: a <video> with both src and poster gives two references.
    for (const Rule& rule : rules) {
      if (rule.tag == element.tag)
        addReference(element, rule.attribute, rule.dependent, rule.link, out);
    }
    if (element.tag == GUMBO_TAG_LINK && linkNeeded(element))
      addReference(element, "href", true, false, out);
    // Children go on in reverse, so they come off in document order.
    for (unsigned i = element.children.length; i > 0; --i)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
  }
  gumbo_destroy_output(&options, output);
  return true;
}

bool localReference(std::string_view value, std::string_view directory,
                    const std::vector<std::string>& hosts, std::string& path) {
  path.clear();
  while (!value.empty() && isspace(static_cast<unsigned char>(value.front())))
    value.remove_prefix(1);
  while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
    value.remove_suffix(1);
  // The query and fragment are dropped: "page.html?x#y" becomes "page.html".
  value = value.substr(0, value.find_first_of("#?"));
  if (value.empty()) return false;

  size_t colon = value.find(':');
  size_t slash = value.find('/');
  // A colon before any slash marks a scheme, so "mailto:x" is refused, while in "a/b:c" the colon
  // is part of the path.
  if (colon != std::string_view::npos && colon > 0 &&
      (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = value.substr(0, colon);
    for (char c : scheme) {
      if (!schemeChar(c)) return false;
    }
    bool web = (scheme.size() == 4 && strncasecmp(scheme.data(), "http", 4) == 0) ||
               (scheme.size() == 5 && strncasecmp(scheme.data(), "https", 5) == 0);
    if (!web) return false;
    value.remove_prefix(colon + 1);
    // A web scheme must be followed by an authority: "http:page.html" is refused.
    if (value.substr(0, 2) != "//") return false;
  }
  if (value.substr(0, 2) == "//") {
    value.remove_prefix(2);
    size_t end = value.find('/');
    if (!isHost(value.substr(0, end), hosts)) return false;
    // With no path after the host, as in "//srv", the reference names the site root "/".
    value = end == std::string_view::npos ? std::string_view("/") : value.substr(end);
  }

  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, so "%41" becomes 'A'. "%zz" and a trailing
    // "%4" are kept as they are.
    int high = value[i] == '%' && i + 2 < value.size() ? hexValue(value[i + 1]) : -1;
    int low = high >= 0 ? hexValue(value[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      char byte = static_cast<char>(high * 16 + low);
      // An escaped slash would name another folder than it seems to.
      if (byte == '/') return false;
      decoded += byte;
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is the last
  // segment. Example: "docs/" becomes "docs/index.html".
  std::string_view last = std::string_view(decoded).substr(decoded.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") decoded += std::string("/") + folderPage;
  // A false return from resolveRelative refuses the reference.
  if (!resolveRelative(directory, decoded, path)) return false;
  if (path.empty()) path = folderPage;
  return true;
}

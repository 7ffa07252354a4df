#include "server/html/HtmlLinks.h"

#include <gumbo.h>
#include <strings.h>

#include <cctype>
#include <limits>
#include <set>

#include "server/base/LazyLibrary.h"
#include "server/html/IsolatedRun.h"
#include "server/store/SitePath.h"

namespace {

// gumbo is opened on the first page parsed (base/LazyLibrary.h).
// clang-format off
#define ZV_GUMBO_SYMBOLS(X)                                                   \
  X(kGumboDefaultOptions) X(gumbo_parse_with_options) X(gumbo_destroy_output) \
  X(gumbo_get_attribute) X(gumbo_normalized_tagname)
// clang-format on

ZV_LAZY_LIBRARY(Gumbo, gumbo, ZV_GUMBO_SYMBOLS, ZV_GUMBO_SONAME, "gumbo")

const char* const folderPage = "index.html";

// Outside svg and math, elements that add no depth: void ones, which never
// hold anything (a "/>" on any other element is ignored, so it stays open),
// and those the parser closes by itself when a sibling comes (p, li, td,
// ...), which can hide only a few levels under each element that counts.
const std::set<std::string> addsNoDepth = {
    "area",  "base",  "basefont", "bgsound", "br",     "col",   "embed",  "frame", "hr",
    "img",   "input", "keygen",   "link",    "meta",   "param", "source", "track", "wbr",
    "p",     "li",    "dt",       "dd",      "option", "tr",    "td",     "th",    "tbody",
    "thead", "tfoot", "colgroup", "html",    "head",   "body"};
// Elements whose content is text up to their own end tag (or, for
// plaintext, to the end of the page).
const std::set<std::string> rawText = {"script", "style", "textarea", "title", "xmp", "plaintext"};
// Inside these a parser ignores most start tags, those of raw-text elements
// among them, and then reads their content as markup.
const std::set<std::string> ignoresStartTags = {"select", "frameset"};
// Inside these, elements stay open until their end tag or a "/>".
const std::set<std::string> foreign = {"svg", "math"};
// Start tags that take a parser out of svg or math, and the elements inside
// them whose content is HTML again.
const std::set<std::string> leavesForeign = {"b",          "big",
                                             "blockquote", "body",
                                             "br",         "center",
                                             "code",       "dd",
                                             "div",        "dl",
                                             "dt",         "em",
                                             "embed",      "h1",
                                             "h2",         "h3",
                                             "h4",         "h5",
                                             "h6",         "head",
                                             "hr",         "i",
                                             "img",        "li",
                                             "listing",    "menu",
                                             "meta",       "nobr",
                                             "ol",         "p",
                                             "pre",        "ruby",
                                             "s",          "small",
                                             "span",       "strong",
                                             "strike",     "sub",
                                             "sup",        "table",
                                             "tt",         "u",
                                             "ul",         "var",
                                             "font",       "foreignobject",
                                             "desc",       "title",
                                             "mi",         "mo",
                                             "mn",         "ms",
                                             "mtext",      "annotation-xml"};

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
  const GumboAttribute* rel = gumbo().gumbo_get_attribute(&element.attributes, "rel");
  if (rel == nullptr) return false;
  std::string words = rel->value;
  for (char& c : words) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return words.find("stylesheet") != std::string::npos || words.find("icon") != std::string::npos;
}

void addReference(const GumboElement& element, const char* attribute, bool dependent, bool link,
                  std::vector<HtmlReference>& out) {
  const GumboAttribute* found = gumbo().gumbo_get_attribute(&element.attributes, attribute);
  if (found == nullptr) return;
  HtmlReference reference;
  reference.dependent = dependent;
  reference.link = link;
  reference.tag = gumbo().gumbo_normalized_tagname(element.tag);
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

bool isHost(std::string_view authority, const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) {
    if (host.size() == authority.size() &&
        strncasecmp(host.data(), authority.data(), host.size()) == 0)
      return true;
  }
  return false;
}

// Reads the tag whose name begins at `at`, as an HTML tokenizer does: the
// name runs to a space, "/" or ">", and only a quoted attribute value may
// hold ">". Sets `at` past the tag; false when the page ends inside it (the
// parser then drops it). `selfClosing` tells a tag that ends with "/>";
// `attributes` counts the attribute names the tokenizer starts, duplicates
// among them (the parser compares each with those before it).
bool readTag(std::string_view html, size_t& at, std::string& name, bool& selfClosing,
             size_t& attributes) {
  selfClosing = false;
  attributes = 0;
  bool slash = false;
  size_t end = at;
  while (end < html.size() && !asciiSpace(html[end]) && html[end] != '/' && html[end] != '>') ++end;
  name.assign(html.substr(at, end - at));
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The tokenizer's attribute states; a "/" only ever leads back to
  // beforeName, and an "=" there begins a name, not a value.
  enum { beforeName, attributeName, afterName, beforeValue, unquotedValue } state = beforeName;
  for (; end < html.size(); ++end) {
    char c = html[end];
    if (c == '>') {
      at = end + 1;
      selfClosing = slash;
      return true;
    }
    bool space = asciiSpace(c);
    slash = c == '/' && state != beforeValue && state != unquotedValue;
    switch (state) {
      case beforeName:
        if (!space && c != '/') {
          state = attributeName;
          ++attributes;
        }
        break;
      case attributeName:
      case afterName:
        if (space)
          state = afterName;
        else if (c == '/')
          state = beforeName;
        else if (c == '=')
          state = beforeValue;
        else if (state == afterName) {
          state = attributeName;
          ++attributes;
        }
        break;
      case beforeValue:
        if (c == '"' || c == '\'') {
          end = html.find(c, end + 1);
          if (end == std::string_view::npos) return false;
          state = beforeName;
        } else if (!space) {
          state = unquotedValue;
        }
        break;
      case unquotedValue:
        if (space) state = beforeName;
        break;
    }
  }
  return false;
}

// Where the comment whose "<!--" ends at `at` ends: after "-->" or "--!>",
// or at once for "<!-->" and "<!--->"; npos when it runs to the end.
size_t commentEnd(std::string_view html, size_t at) {
  if (html.compare(at, 1, ">") == 0) return at + 1;
  if (html.compare(at, 2, "->") == 0) return at + 2;
  // "--!>" is looked for only up to the first "-->", so that many comments
  // cost no more than one pass over the page.
  size_t plain = html.find("-->", at);
  size_t bang =
      html.substr(0, plain == std::string_view::npos ? html.size() : plain).find("--!>", at);
  if (bang != std::string_view::npos) return bang + 4;
  return plain == std::string_view::npos ? plain : plain + 3;
}

// Where the text of a raw-text element `name` ends: at "</" and its name
// followed by a space, "/" or ">"; npos when nothing ends it.
size_t rawTextEnd(std::string_view html, size_t at, const std::string& name) {
  for (;; at += 2) {
    at = html.find("</", at);
    if (at == std::string_view::npos) return at;
    size_t after = at + 2 + name.size();
    if (after < html.size() && strncasecmp(html.data() + at + 2, name.data(), name.size()) == 0 &&
        (asciiSpace(html[after]) || html[after] == '/' || html[after] == '>'))
      return at;
  }
}

// What a page holds that an HTML parser pays for; scanning stops at the
// first bound a page exceeds.
enum class Bound { none, nesting, elementAttributes, attributes, nodes };

struct Bounds {
  size_t nesting;
  size_t elementAttributes;
  size_t attributes;
  size_t nodes;
};

const size_t unbounded = std::numeric_limits<size_t>::max();

Bound exceededBound(std::string_view html, const Bounds& bounds) {
  // The count must never fall below the parser's depth, so only what the
  // parser surely closes comes off: an end tag of the innermost counted
  // element. Any other end tag (of nothing open, or of an element the parser
  // would keep open) leaves the count as it is.
  std::vector<std::string> open;
  size_t foreignOpen = 0;
  size_t ignoringOpen = 0;
  // Inside svg or math, while the count has followed the parser element for
  // element (no way out of svg or math met, no end tag ignored), "/>" closes
  // an element and CDATA sections are text.
  bool followed = false;
  // Past a CDATA section met when not `followed`, up to its end, start tags
  // count but end tags are not trusted: the parser may read it as text or as
  // a comment up to the first ">".
  size_t untrustedEnd = 0;
  std::string name;
  bool selfClosing = false;
  size_t attributes = 0;
  size_t allAttributes = 0;
  size_t nodes = 0;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    ++at;
    if (html.compare(at, 3, "!--") == 0) {
      if (++nodes > bounds.nodes) return Bound::nodes;
      at = commentEnd(html, at + 3);
      if (at == std::string_view::npos) return Bound::none;
      continue;
    }
    if (foreignOpen > 0 && html.compare(at, 8, "![CDATA[") == 0) {
      if (followed) {
        at = html.find("]]>", at);
        if (at == std::string_view::npos) return Bound::none;
        at += 3;
        continue;
      }
      // Within a section already marked, the mark stands (and the page is
      // searched for "]]>" once per section).
      if (at > untrustedEnd) {
        size_t end = html.find("]]>", at);
        untrustedEnd = end == std::string_view::npos ? html.size() : end;
      }
      at += 8;
      continue;
    }
    bool closing = at < html.size() && html[at] == '/';
    if (closing) ++at;
    if (at >= html.size()) return Bound::none;
    if (!asciiLetter(html[at])) {
      // "<!...>", "<?...>" and "</" without a name are comments up to the
      // next ">"; "<" before anything else is text.
      if (!closing && html[at] != '!' && html[at] != '?') continue;
      if (++nodes > bounds.nodes) return Bound::nodes;
      size_t end = html.find('>', at);
      if (end == std::string_view::npos) return Bound::none;
      at = end + 1;
      continue;
    }
    if (!readTag(html, at, name, selfClosing, attributes)) return Bound::none;
    if (attributes > bounds.elementAttributes) return Bound::elementAttributes;
    allAttributes += attributes;
    if (allAttributes > bounds.attributes) return Bound::attributes;
    if (closing) {
      if (at > untrustedEnd && !open.empty() && open.back() == name) {
        if (foreign.count(name)) --foreignOpen;
        if (ignoresStartTags.count(name)) --ignoringOpen;
        open.pop_back();
      } else {
        followed = false;
      }
      continue;
    }
    if (++nodes > bounds.nodes) return Bound::nodes;
    if (foreignOpen == 0) {
      // A parser honours "/>" on svg and math themselves.
      if (foreign.count(name) && selfClosing) continue;
      if (addsNoDepth.count(name)) continue;
      if (rawText.count(name) && ignoringOpen == 0) {
        at = name == "plaintext" ? std::string_view::npos : rawTextEnd(html, at, name);
        if (at == std::string_view::npos) return Bound::none;
        continue;
      }
      // In select and frameset a parser may drop the svg or math tag itself.
      followed = foreign.count(name) != 0 && ignoringOpen == 0;
    } else if (leavesForeign.count(name)) {
      followed = false;
    } else if (followed && selfClosing) {
      continue;
    }
    if (foreign.count(name)) ++foreignOpen;
    if (ignoresStartTags.count(name)) ++ignoringOpen;
    open.push_back(name);
    if (open.size() > bounds.nesting) return Bound::nesting;
  }
  return Bound::none;
}

}  // namespace

bool withinNesting(std::string_view html) {
  return exceededBound(html, {maxNesting, unbounded, unbounded, unbounded}) == Bound::none;
}

std::string pageOverBounds(std::string_view html) {
  switch (exceededBound(html, {maxNesting, maxElementAttributes, maxAttributes, maxNodes})) {
    case Bound::none:
      return "";
    case Bound::nesting:
      return "elements nest deeper than " + std::to_string(maxNesting) + " levels";
    case Bound::elementAttributes:
      return "an element has more than " + std::to_string(maxElementAttributes) + " attributes";
    case Bound::attributes:
      return "the page has more than " + std::to_string(maxAttributes) + " attributes";
    case Bound::nodes:
      return "the page has more than " + std::to_string(maxNodes) + " elements and comments";
  }
  return "";
}

namespace {

void parseReferences(std::string_view html, std::vector<HtmlReference>& out) {
  // Each parse error keeps a copy of the open-element stack; a hostile page
  // of nested tags would make that quadratic, and nothing here reads errors.
  GumboOptions options = *gumbo().kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo().gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr) return;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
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
  gumbo().gumbo_destroy_output(&options, output);
}

std::string packReferences(const std::vector<HtmlReference>& references) {
  std::string packed;
  for (const HtmlReference& r : references) {
    packNumber(packed, (r.dependent ? 1 : 0) | (r.link ? 2 : 0));
    packNumber(packed, r.line);
    packNumber(packed, r.column);
    for (const std::string* text : {&r.tag, &r.attribute, &r.value}) packField(packed, *text);
  }
  return packed;
}

bool unpackReferences(std::string_view packed, std::vector<HtmlReference>& out) {
  size_t at = 0;
  while (at < packed.size()) {
    HtmlReference r;
    unsigned long flags = 0, line = 0, column = 0;
    if (!unpackNumber(packed, at, flags) || !unpackNumber(packed, at, line) ||
        !unpackNumber(packed, at, column))
      return false;
    r.dependent = (flags & 1) != 0;
    r.link = (flags & 2) != 0;
    r.line = static_cast<unsigned>(line);
    r.column = static_cast<unsigned>(column);
    for (std::string* text : {&r.tag, &r.attribute, &r.value}) {
      std::string_view field;
      if (!unpackField(packed, at, field)) return false;
      text->assign(field);
    }
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace

bool htmlReferences(std::string_view html, std::vector<HtmlReference>& out) {
  std::string why;
  return htmlReferences(html, out, why);
}

bool htmlReferences(std::string_view html, std::vector<HtmlReference>& out, std::string& why) {
  out.clear();
  why = pageOverBounds(html);
  if (!why.empty()) return false;
  // Loaded here, not in the child, so a resident worker loads it once.
  if (!gumbo().failure.empty()) {
    why = gumbo().failure;
    return false;
  }
  std::string packed;
  bool parsed = runIsolated(
      [&]() {
        std::vector<HtmlReference> found;
        parseReferences(html, found);
        return packReferences(found);
      },
      packed);
  if (parsed && unpackReferences(packed, out)) return true;
  out.clear();
  why = "the HTML parser failed on it";
  return false;
}

bool localReference(std::string_view value, std::string_view directory,
                    const std::vector<std::string>& hosts, std::string& path) {
  path.clear();
  while (!value.empty() && isspace(static_cast<unsigned char>(value.front())))
    value.remove_prefix(1);
  while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
    value.remove_suffix(1);
  value = value.substr(0, value.find_first_of("#?"));
  if (value.empty()) return false;

  size_t colon = value.find(':');
  size_t slash = value.find('/');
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
    if (value.substr(0, 2) != "//") return false;
  }
  if (value.substr(0, 2) == "//") {
    value.remove_prefix(2);
    size_t end = value.find('/');
    if (!isHost(value.substr(0, end), hosts)) return false;
    value = end == std::string_view::npos ? std::string_view("/") : value.substr(end);
  }

  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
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
  std::string_view last = std::string_view(decoded).substr(decoded.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") decoded += std::string("/") + folderPage;
  if (!resolveRelative(directory, decoded, path)) return false;
  if (path.empty()) path = folderPage;
  return true;
}

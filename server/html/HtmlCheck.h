// HTML validation with libtidy: the warnings and errors tidy reports for a
// document, each with its line and column (1-based; 0 when tidy gives none).
// Informational notes are left out. Takes any bytes, read as UTF-8; the
// document is parsed only, never rewritten. A page beyond the parsers'
// bounds (pageOverBounds, HtmlLinks.h), or one tidy fails on, gets one error
// saying so.
// Tidy runs in a child process (IsolatedRun.h): it crashes on some pages.
#ifndef ZV_SERVER_HTMLCHECK_H
#define ZV_SERVER_HTMLCHECK_H

#include <string>
#include <string_view>
#include <vector>

struct HtmlFinding {
  unsigned line = 0;
  unsigned column = 0;
  bool error = false;
  std::string text;
};

// At most this many findings are kept; a 10 MB page can make millions.
constexpr size_t maxFindings = 1000;

// The first maxFindings findings of `html`.
std::vector<HtmlFinding> checkHtml(std::string_view html);
// The same, with the number of findings past those in `unlisted`.
std::vector<HtmlFinding> checkHtml(std::string_view html, size_t& unlisted);

#endif

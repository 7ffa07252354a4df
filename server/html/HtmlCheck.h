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

std::vector<HtmlFinding> checkHtml(std::string_view html);

#endif

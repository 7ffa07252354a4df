#include "server/html/HtmlCheck.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <climits>
#include <cstdio>

#include "server/base/LazyLibrary.h"
#include "server/html/HtmlLinks.h"
#include "server/html/IsolatedRun.h"

namespace {

// libtidy is opened on the first page checked (base/LazyLibrary.h).
// clang-format off
#define ZV_TIDY_FUNCTIONS(X)                                                                  \
  X(tidyCreate) X(tidyRelease) X(tidySetAppData) X(tidyGetAppData) X(tidySetMessageCallback) \
  X(tidySetCharEncoding) X(tidyOptSetBool) X(tidyOptSetInt) X(tidyParseBuffer)              \
  X(tidyBufInit) X(tidyBufAppend) X(tidyBufFree) X(tidyGetMessageDoc) X(tidyGetMessageLevel) \
  X(tidyGetMessageLine) X(tidyGetMessageColumn) X(tidyGetMessageDefault)
// clang-format on

ZV_LAZY_LIBRARY(Tidy, tidy, ZV_TIDY_FUNCTIONS, ZV_TIDY_SONAME, "libtidy")

struct Findings {
  std::vector<HtmlFinding> listed;
  size_t unlisted = 0;
};

Bool TIDY_CALL collect(TidyMessage message) {
  TidyReportLevel level = tidy().tidyGetMessageLevel(message);
  if (level == TidyWarning || level == TidyError || level == TidyAccess ||
      level == TidyBadDocument) {
    auto* findings =
        static_cast<Findings*>(tidy().tidyGetAppData(tidy().tidyGetMessageDoc(message)));
    if (findings->listed.size() == maxFindings) {
      ++findings->unlisted;
      return no;
    }
    HtmlFinding finding;
    int line = tidy().tidyGetMessageLine(message);
    int column = tidy().tidyGetMessageColumn(message);
    finding.line = line > 0 ? static_cast<unsigned>(line) : 0;
    finding.column = column > 0 ? static_cast<unsigned>(column) : 0;
    finding.error = level != TidyWarning;
    ctmbstr text = tidy().tidyGetMessageDefault(message);
    finding.text = text != nullptr ? text : "";
    findings->listed.push_back(std::move(finding));
  }
  return no;
}

void runTidy(std::string_view html, Findings& findings) {
  TidyDoc doc = tidy().tidyCreate();
  tidy().tidySetAppData(doc, &findings);
  tidy().tidySetMessageCallback(doc, collect);
  tidy().tidySetCharEncoding(doc, "utf8");
  tidy().tidyOptSetBool(doc, TidyQuiet, yes);
  tidy().tidyOptSetBool(doc, TidyShowWarnings, yes);
  tidy().tidyOptSetBool(doc, TidyShowInfo, no);
  // Tidy stops reporting after six errors unless told otherwise.
  tidy().tidyOptSetInt(doc, TidyShowErrors, INT_MAX);
  TidyBuffer input;
  tidy().tidyBufInit(&input);
  tidy().tidyBufAppend(&input, const_cast<char*>(html.data()), static_cast<uint>(html.size()));
  tidy().tidyParseBuffer(doc, &input);
  tidy().tidyBufFree(&input);
  tidy().tidyRelease(doc);
}

std::string packFindings(const Findings& findings) {
  std::string packed;
  packNumber(packed, findings.unlisted);
  for (const HtmlFinding& finding : findings.listed) {
    packNumber(packed, finding.line);
    packNumber(packed, finding.column);
    packNumber(packed, finding.error ? 1 : 0);
    packField(packed, finding.text);
  }
  return packed;
}

bool unpackFindings(std::string_view packed, std::vector<HtmlFinding>& out, size_t& unlisted) {
  size_t at = 0;
  unsigned long more = 0;
  if (!unpackNumber(packed, at, more)) return false;
  unlisted = more;
  while (at < packed.size()) {
    HtmlFinding finding;
    unsigned long line = 0, column = 0, error = 0;
    std::string_view text;
    if (!unpackNumber(packed, at, line) || !unpackNumber(packed, at, column) ||
        !unpackNumber(packed, at, error) || !unpackField(packed, at, text))
      return false;
    finding.line = static_cast<unsigned>(line);
    finding.column = static_cast<unsigned>(column);
    finding.error = error != 0;
    finding.text.assign(text);
    out.push_back(std::move(finding));
  }
  return true;
}

HtmlFinding notChecked(const std::string& why) {
  HtmlFinding finding;
  finding.error = true;
  finding.text = why + "; the page was not checked";
  return finding;
}

}  // namespace

std::vector<HtmlFinding> checkHtml(std::string_view html) {
  size_t unlisted = 0;
  return checkHtml(html, unlisted);
}

std::vector<HtmlFinding> checkHtml(std::string_view html, size_t& unlisted) {
  unlisted = 0;
  std::string beyond = pageOverBounds(html);
  if (!beyond.empty()) return {notChecked(beyond)};
  // Loaded here, not in the child, so a resident worker loads it once.
  if (!tidy().failure.empty()) {
    fprintf(stderr, "zvsite: %s\n", tidy().failure.c_str());
    return {notChecked("the HTML checker is not available")};
  }
  std::string packed;
  std::vector<HtmlFinding> findings;
  bool checked = runIsolated(
      [&]() {
        Findings found;
        runTidy(html, found);
        return packFindings(found);
      },
      packed);
  if (checked && unpackFindings(packed, findings, unlisted)) return findings;
  unlisted = 0;
  return {notChecked("the HTML checker failed on it")};
}

/*
 * Checks a page's HTML and returns its findings. checkHtml first bounds the nesting depth with
 * withinNesting; a page that nests too deep gets one error finding and is never parsed. Otherwise
 * a Tidy document carries a pointer to the local findings vector as its app data, and collect is
 * registered as the message callback. During tidyParseBuffer, Tidy calls collect once per message,
 * and collect appends the relevant ones to that vector.
 */
#include "server/HtmlCheck.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <climits>

#include "server/HtmlLinks.h"

namespace {

// Keeps warnings, errors, accessibility and bad-document messages. Returning no tells Tidy not to
// print the message itself.
Bool TIDY_CALL collect(TidyMessage message) {
  TidyReportLevel level = tidyGetMessageLevel(message);
  if (level == TidyWarning || level == TidyError || level == TidyAccess ||
      level == TidyBadDocument) {
    auto* findings =
        static_cast<std::vector<HtmlFinding>*>(tidyGetAppData(tidyGetMessageDoc(message)));
    HtmlFinding finding;
    int line = tidyGetMessageLine(message);
    int column = tidyGetMessageColumn(message);
    // Tidy reports a line or column of 0 or less for messages about the whole document; those are
    // stored as 0.
    finding.line = line > 0 ? static_cast<unsigned>(line) : 0;
    finding.column = column > 0 ? static_cast<unsigned>(column) : 0;
    // Every kept level except a plain warning counts as an error.
    finding.error = level != TidyWarning;
    ctmbstr text = tidyGetMessageDefault(message);
    finding.text = text != nullptr ? text : "";
    findings->push_back(std::move(finding));
  }
  return no;
}

}  // namespace

std::vector<HtmlFinding> checkHtml(std::string_view html) {
  std::vector<HtmlFinding> findings;
  if (!withinNesting(html)) {
    HtmlFinding finding;
    finding.error = true;
    finding.text = "elements nest deeper than " + std::to_string(maxNesting) +
                   " levels; the page was not checked";
    findings.push_back(finding);
    return findings;
  }
  TidyDoc doc = tidyCreate();
  // The pointer must stay valid until tidyRelease; the vector is local and is only returned after
  // the release.
  tidySetAppData(doc, &findings);
  tidySetMessageCallback(doc, collect);
  tidySetCharEncoding(doc, "utf8");
  tidyOptSetBool(doc, TidyQuiet, yes);
  tidyOptSetBool(doc, TidyShowWarnings, yes);
  tidyOptSetBool(doc, TidyShowInfo, no);
  // Tidy stops reporting after six errors unless told otherwise.
  tidyOptSetInt(doc, TidyShowErrors, INT_MAX);
  TidyBuffer input;
  tidyBufInit(&input);
  tidyBufAppend(&input, const_cast<char*>(html.data()), static_cast<uint>(html.size()));
  tidyParseBuffer(doc, &input);
  tidyBufFree(&input);
  tidyRelease(doc);
  return findings;
}

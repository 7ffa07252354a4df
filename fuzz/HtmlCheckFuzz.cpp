// libFuzzer target: the HTML check of validate, fed any bytes. Whatever the
// page, the check answers: at most maxFindings findings, each with a text; a
// page beyond the parsers' bounds gets exactly one error naming the bound
// (tidy never sees it), and a page tidy fails on gets exactly one error
// saying so. Any broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "server/html/HtmlCheck.h"
#include "server/html/HtmlLinks.h"

namespace {

const std::string notChecked = "; the page was not checked";
const std::string failed = "the HTML checker failed on it" + notChecked;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(bytes), size);
  size_t unlisted = 0;
  std::vector<HtmlFinding> findings = checkHtml(page, unlisted);
  check(findings.size() <= maxFindings);
  check(unlisted == 0 || findings.size() == maxFindings);

  std::string beyond = pageOverBounds(page);
  if (!beyond.empty()) {
    check(findings.size() == 1 && unlisted == 0);
    check(findings[0].error && findings[0].line == 0 && findings[0].text == beyond + notChecked);
    return 0;
  }
  for (const HtmlFinding& finding : findings) {
    check(!finding.text.empty());
    // Only the server's own verdicts say a page was not checked, and alone.
    if (endsWith(finding.text, notChecked))
      check(findings.size() == 1 && finding.error && finding.text == failed);
  }
  return 0;
}

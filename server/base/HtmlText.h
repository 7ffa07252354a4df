// Texts made safe for the server's HTML pages (the view, a new site's sample
// page): every name, message, author and diff line that users or documents
// wrote passes through escapeHtml() before it reaches a page, and every value
// put into a link through urlComponent().
// Both return new strings; neither fails. The query decoder takes what a
// browser sends (application/x-www-form-urlencoded) and keeps the first value
// of a repeated key.
#ifndef ZV_SERVER_BASE_HTMLTEXT_H
#define ZV_SERVER_BASE_HTMLTEXT_H

#include <map>
#include <string>
#include <string_view>

// `text` as HTML text or a quoted attribute value: & < > " ' become
// references, bytes that are not UTF-8 and control characters other than TAB
// and LF become U+FFFD, so no input can open markup or end an attribute.
std::string escapeHtml(std::string_view text);

// `text` percent-encoded for a query value: everything but letters, digits,
// "-._~" and "/" is encoded, so a value can never carry a scheme or end the
// query.
std::string urlComponent(std::string_view text);

// The keys and values of a query string, "+" and %XX decoded; a key given
// twice keeps its first value. At most maxQueryKeys keys are read.
std::map<std::string, std::string> parseQuery(std::string_view query);
constexpr size_t maxQueryKeys = 16;

#endif

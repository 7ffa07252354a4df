// The site's read-only view in a browser, run by the web server as the third
// script (zvview.cgi) behind the same authentication as the commands. A GET
// (or HEAD) names its page in the query: page=tree (the default; folder=,
// sort=, order=, filter=, offset=), page=doc (path=, offset=: the history, and
// for an HTML page the files it needs and the pages it links to),
// page=text (path=, v=), page=diff (path=, from=, to=), page=activity
// (offset=), page=style (the one stylesheet). Every page is whole HTML with
// every user's or document's text escaped (HtmlText.h); every reply carries
// a Content-Security-Policy that allows no script, no framing and nothing
// from elsewhere, and nosniff. Lists are paged (pageSize rows). Other methods
// get 405. Nothing is thrown; a failure is a short page with its status.
#ifndef ZV_SERVER_VIEWPAGES_H
#define ZV_SERVER_VIEWPAGES_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "server/store/Site.h"
#include "server/view/ViewQueries.h"

struct ViewRequest {
  std::string method = "GET";
  std::string query;
  // Where the site's documents are served ("/" or "/marketing/").
  std::string basePath = "/";
  // Host names the request reached the server by, which keep a full URL in
  // a page local.
  std::vector<std::string> hosts;
  time_t now = 0;
};

struct ViewReply {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
};

class ViewPages {
 public:
  // HTTP statuses the view answers with.
  static constexpr int statusOk = 200;
  static constexpr int statusBadRequest = 400;
  static constexpr int statusNotFound = 404;
  static constexpr int statusMethod = 405;
  static constexpr int statusInternal = 500;
  static constexpr size_t pageSize = 100;
  // The most of a version the text page shows, and of either version the
  // diff page compares (diffs are worked out in the server's process).
  static constexpr size_t maxShownBytes = 1048576;
  // The bound on the line-distance search before a diff is made.
  static constexpr size_t maxDiffSteps = 2000000;
  static constexpr const char* securityPolicy =
      "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
      "base-uri 'none'; frame-ancestors 'none'";

  ViewPages(Site& site, const ViewRequest& request) : site(site), request(request) {}

  ViewReply answer();
  // The CGI head (status, type, the security headers, length) and the body.
  static std::string cgiText(const ViewReply& reply);
  static ViewReply failure(int status, const std::string& message);

 private:
  using Renderer = ViewReply (ViewPages::*)();
  struct Page {
    const char* name;
    Renderer render;
  };
  static const Page pages[];

  ViewReply tree();
  ViewReply documentPage();
  ViewReply text();
  ViewReply diff();
  ViewReply activity();
  ViewReply style();

  std::string param(const std::string& key) const;
  size_t offset() const;
  // A whole page: head, navigation, `crumbs` (ready HTML), title and body.
  std::string frame(const std::string& title, const std::string& crumbs, const std::string& body);
  std::string crumbsFor(const std::string& path) const;
  std::string lockCell(const ViewQueries::Document& document, long long expiry) const;
  std::string pager(const std::string& link, bool more) const;
  bool content(const ViewQueries::Version& version, std::string& bytes);
  ViewReply storeFailure();
  // The dependents and the links of an HTML document's head, as two lists.
  std::string referencesOf(const ViewQueries::Document& document);

  Site& site;
  const ViewRequest& request;
  std::map<std::string, std::string> keys;
  ViewQueries queries;
};

#endif

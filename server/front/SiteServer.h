// Answers one request to either script, as the CGI and FastCGI fronts hand it
// over: finds the site the CGI suffix (PATH_INFO) names under ZVSITE_ROOT,
// parses the body and runs the command. ZVSITE_ROOT is one site ("/" names it)
// or a folder of sites ("/" names its site "default", "/marketing" the site
// "marketing"). Sites stay open between requests, so a resident FastCGI
// process pays for opening each one once. Every reply is whole and at least
// one byte; nothing is thrown.
#ifndef ZV_SERVER_SITESERVER_H
#define ZV_SERVER_SITESERVER_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/commands/SiteCommands.h"
#include "server/store/Site.h"
#include "server/store/SiteName.h"
#include "server/store/SiteStore.h"

class SiteServer {
 public:
  // The largest body read: the largest content and room for the other keys.
  static constexpr size_t maxBody = SiteCommands::maxContent + 65536;
  // The largest form the view reads: its button sends a token.
  static constexpr size_t maxFormBody = 4096;

  // Looks a request variable up; null when it is not set.
  using Environment = std::function<const char*(const char*)>;

  // `program`: the name the server was started by, which picks the script
  // when the web server sends no SCRIPT_NAME.
  explicit SiteServer(std::string program) : program(std::move(program)) {}

  // Whether to read a body of the length the web server declared
  // (CONTENT_LENGTH, null when unset: no body). False, with the refusal to
  // send unread, for a length that is not a number or is over maxBody;
  // otherwise `length` is the number of bytes to read.
  static bool readable(const char* declared, unsigned long long& length, ScriptReply& refusal);
  ScriptReply handle(const Environment& environment, const char* body, size_t length);
  // The whole CGI reply to a request: the view's page when the script is the
  // view (ViewPages.h), else cgiText() of handle().
  std::string respond(const Environment& environment, const char* body, size_t length);
  // The CGI head and the body, ready to write.
  static std::string cgiText(const ScriptReply& reply);

 private:
  // Why a request names no site it can be served from.
  struct SiteProblem {
    int number = 0;  // ServerErrors.h
    std::string message;
  };
  // The site the request's CGI suffix (PATH_INFO) names under the sites'
  // root (Site::rootVariable), opened once per process, and the path its
  // documents are served at; null with the problem when there is none.
  SiteStore* siteFor(const Environment& environment, std::string& basePath, SiteProblem& problem);
  std::string viewText(const Environment& environment, const std::string& body);
  // A GET or HEAD of a live page of a site whose store serves its pages
  // (SiteStore::pageScript): the head version's bytes, its blob id as the
  // ETag (a matching If-None-Match is answered 304), the type by its name.
  std::string pageText(const Environment& environment);
  // The script the request reached: SCRIPT_NAME's last part, or the name the
  // program was started by when the web server sends none.
  std::string scriptName(const Environment& environment) const;

  std::string program;
  std::map<std::string, std::unique_ptr<SiteStore>> sites;
};

#endif

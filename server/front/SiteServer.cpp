#include "server/front/SiteServer.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/ZVwire.h"
#include "server/base/MediaTypes.h"
#include "server/commands/ServerErrors.h"
#include "server/front/RequestGuard.h"
#include "server/store/SiteName.h"
#include "server/view/ViewPages.h"

namespace {

std::string lastSegment(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A request variable, "" when it is not set.
std::string valueOf(const SiteServer::Environment& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr ? value : "";
}

ScriptReply failed(int number, const std::string& message) {
  return ScriptReply{errorReply(number, message), false};
}

std::string pageStatus(const char* status, const std::string& message) {
  return std::string("Status: ") + status +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Content-Length: " +
         std::to_string(message.size() + 1) + "\r\n\r\n" + message + "\n";
}

ScriptReply tooLarge(unsigned long long length) {
  return failed(errTooLarge, "the request has " + std::to_string(length) +
                                 " bytes; the server takes at most " +
                                 std::to_string(SiteServer::maxBody));
}

}  // namespace

bool SiteServer::readable(const char* declared, unsigned long long& length, ScriptReply& refusal) {
  if (declared == nullptr || *declared == '\0') {
    length = 0;
    return true;
  }
  if (!contentLength(declared, length)) {
    refusal = failed(errMalformed, "CONTENT_LENGTH " + oneLine(declared) + " is not a length");
    return false;
  }
  if (length > maxBody) {
    refusal = tooLarge(length);
    return false;
  }
  return true;
}

std::string SiteServer::cgiText(const ScriptReply& reply) {
  return std::string("Status: 200 OK\r\nContent-Type: ") +
         (reply.document ? "application/octet-stream" : "text/plain; charset=utf-8") +
         (reply.version.empty()
              ? ""
              : "\r\n" + std::string(ZVwire::versionField) + ": " + reply.version) +
         "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(reply.body.size()) +
         "\r\n\r\n" + reply.body;
}

std::string SiteServer::scriptName(const Environment& environment) const {
  std::string script = lastSegment(valueOf(environment, "SCRIPT_NAME"));
  return script.empty() ? lastSegment(program) : script;
}

SiteStore* SiteServer::siteFor(const Environment& environment, std::string& basePath,
                               SiteProblem& problem) {
  auto fail = [&](int number, const std::string& message) -> SiteStore* {
    problem = {number, message};
    return nullptr;
  };
  const char* configured = environment(Site::rootVariable);
  if (configured == nullptr || *configured == '\0') configured = getenv(Site::rootVariable);
  std::string root = configured != nullptr ? configured : "";
  if (root.empty()) {
    fprintf(stderr, "zvsite: %s is not set\n", Site::rootVariable);
    return fail(errInternal, "the server is not told where its sites are");
  }
  std::string suffix = valueOf(environment, "PATH_INFO");
  while (!suffix.empty() && suffix.back() == '/') suffix.pop_back();
  std::string name = suffix.empty() ? "" : suffix.substr(1);
  if (!suffix.empty() && (suffix[0] != '/' || name.find('/') != std::string::npos))
    return fail(errNotFound, "no site " + oneLine(suffix) + " on this server");

  std::string dir;
  if (isSiteFolder(root)) {
    if (!name.empty()) {
      return fail(errNotFound, "this server keeps one site; its CGI suffix is /");
    }
    dir = root;
    basePath = "/";
  } else {
    if (name == scriptsFolder) {
      return fail(errNotFound, siteNameProblem(name));
    }
    if (!name.empty() && !siteNameProblem(name).empty()) {
      return fail(errNotFound, "no site " + oneLine(name) + " on this server");
    }
    // However the suffix names the default site, its documents are at "/".
    bool main = name.empty() || name == Site::defaultSite;
    dir = root + "/" + (main ? Site::defaultSite : name);
    basePath = main ? "/" : "/" + name + "/";
    if (!isSiteFolder(dir)) {
      return fail(errNotFound, name.empty() ? "this server has no default site; name one in "
                                              "the CGI suffix"
                                            : "no site " + name + " on this server");
    }
  }
  auto found = sites.find(dir);
  if (found != sites.end()) return found->second.get();
  std::string why;
  std::unique_ptr<SiteStore> site = openSiteStore(dir, why);
  if (!site) {
    fprintf(stderr, "zvsite: %s\n", why.c_str());
    return fail(errInternal, "the site cannot be opened; the server's log says why");
  }
  return (sites[dir] = std::move(site)).get();
}

ScriptReply SiteServer::handle(const Environment& environment, const char* body, size_t length) {
  auto variable = [&](const char* name) { return valueOf(environment, name); };
  std::string method = variable("REQUEST_METHOD");
  if (method != "POST") return failed(errMalformed, "commands are sent with POST");
  std::string refused = RequestGuard::refusal(environment);
  if (!refused.empty()) return failed(errForbidden, refused);
  unsigned long long declared = 0;
  ScriptReply refusal;
  if (!readable(environment("CONTENT_LENGTH"), declared, refusal)) return refusal;
  if (length > maxBody) return tooLarge(length);
  // A client that went away mid-body leaves a prefix that may still parse,
  // e.g. a check-in of half a document.
  if (length < declared)
    return failed(errMalformed, "the request body ended after " + std::to_string(length) +
                                    " of its " + std::to_string(declared) + " bytes");

  std::string script = scriptName(environment);
  RequestContext context;
  if (script == ZVwire::documentScript)
    context.script = Script::document;
  else if (script == ZVwire::databaseScript)
    context.script = Script::database;
  else
    return failed(errNotFound, "no script " + oneLine(script) + " on this server");

  SiteProblem problem;
  SiteStore* site = siteFor(environment, context.basePath, problem);
  if (site == nullptr) return failed(problem.number, problem.message);

  std::string host = variable("HTTP_HOST");
  std::string serverName = variable("SERVER_NAME");
  std::string port = variable("SERVER_PORT");
  std::string address = variable("SERVER_ADDR");
  for (const std::string& candidate :
       {host, serverName + ":" + port, address + ":" + port, serverName}) {
    if (!candidate.empty() && candidate[0] != ':' && candidate.back() != ':')
      context.hosts.push_back(candidate);
  }
  context.remoteUser = variable("REMOTE_USER");
  // CGI's own mark of TLS (lighttpd, Apache's mod_ssl, nginx as zvsite
  // config passes it), or the scheme the web server names.
  context.secure =
      strcasecmp(variable("HTTPS").c_str(), "on") == 0 || variable("REQUEST_SCHEME") == "https";
  context.now = time(nullptr);

  WireRequest request;
  if (!request.parse(body, length)) return failed(errMalformed, request.error());
  return SiteCommands(*site, context).run(request);
}

std::string SiteServer::respond(const Environment& environment, const char* body, size_t length) {
  if (scriptName(environment) == SiteStore::pageScript) return pageText(environment);
  if (scriptName(environment) == ZVwire::viewScript)
    return viewText(environment, std::string(body, length));
  return cgiText(handle(environment, body, length));
}

std::string SiteServer::viewText(const Environment& environment, const std::string& body) {
  auto variable = [&](const char* name) { return valueOf(environment, name); };
  // The same CGI suffix as the commands' names the site.
  ViewRequest request;
  SiteProblem problem;
  SiteStore* store = siteFor(environment, request.basePath, problem);
  Site* site = store != nullptr ? store->embedded() : nullptr;
  if (store != nullptr && site == nullptr)
    return ViewPages::cgiText(ViewPages::failure(
        ViewPages::statusNotFound, "the browser view serves sites of the embedded store only"));
  if (site == nullptr) {
    return ViewPages::cgiText(
        problem.number == errInternal
            ? ViewPages::failure(ViewPages::statusInternal, problem.message)
            : ViewPages::failure(ViewPages::statusNotFound, "no such site here"));
  }
  request.method = variable("REQUEST_METHOD");
  if (request.method == "POST") {
    request.refusal = RequestGuard::formRefusal(environment);
    if (request.refusal.empty() && body.size() > maxFormBody)
      request.refusal = "the form is larger than the view reads";
    request.body = body;
  }
  request.query = variable("QUERY_STRING");
  request.remoteUser = variable("REMOTE_USER");
  if (!variable("HTTP_HOST").empty()) request.hosts.push_back(variable("HTTP_HOST"));
  request.now = time(nullptr);
  return ViewPages::cgiText(ViewPages(*site, request).answer());
}

std::string SiteServer::pageText(const Environment& environment) {
  std::string method = valueOf(environment, "REQUEST_METHOD");
  if (method != "GET" && method != "HEAD")
    return pageStatus("405 Method Not Allowed", "pages are read with GET or HEAD");
  std::string basePath;
  SiteProblem problem;
  SiteStore* store = siteFor(environment, basePath, problem);
  if (store == nullptr) return pageStatus("404 Not Found", "no such site here");
  // The URL the browser asked for, before the web server sent it here.
  std::string uri = valueOf(environment, "REQUEST_URI");
  uri = uri.substr(0, uri.find('?'));
  if (uri.compare(0, basePath.size(), basePath) != 0)
    return pageStatus("404 Not Found", "no such page");
  SitePath page;
  std::string why;
  if (!SitePath::parse(uri.substr(basePath.size() - 1), {}, page, why) || !page.version().empty())
    return pageStatus("404 Not Found", "no such page");
  std::string path = page.relative();
  if (path.empty() || uri.back() == '/')
    path += (path.empty() ? "" : "/") + std::string("index.html");
  try {
    std::optional<SiteStore::Version> head = store->head(path);
    if (!head) {
      if (store->folderExists(path))
        return "Status: 301 Moved Permanently\r\nLocation: " + uri + "/\r\n" +
               "Content-Length: 0\r\n\r\n";
      return pageStatus("404 Not Found", "no such page");
    }
    std::string tag = "\"" + head->blob + "\"";
    std::string head304 = "ETag: " + tag + "\r\nCache-Control: no-cache\r\n";
    if (valueOf(environment, "HTTP_IF_NONE_MATCH") == tag)
      return "Status: 304 Not Modified\r\n" + head304 + "\r\n";
    std::string bytes = method == "HEAD" ? std::string() : store->blob(head->blob);
    return "Status: 200 OK\r\nContent-Type: " + servedMediaType(path) + "\r\n" + head304 +
           "Content-Length: " + std::to_string(head->size) + "\r\n\r\n" + bytes;
  } catch (const StoreUnavailable& failure) {
    fprintf(stderr, "zvsite: %s\n", failure.what());
    return pageStatus("503 Service Unavailable", "the site's database cannot be reached");
  } catch (const std::exception& failure) {
    fprintf(stderr, "zvsite: %s\n", failure.what());
    return pageStatus("500 Internal Server Error", "the server failed; its log says why");
  }
}

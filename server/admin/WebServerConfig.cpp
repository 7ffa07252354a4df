#include "server/admin/WebServerConfig.h"

#include <utility>

#include "client/ZVwire.h"
#include "server/base/MediaTypes.h"
#include "server/store/Site.h"
#include "server/store/SiteStore.h"

namespace {

// Bodies above the largest check-in reach the scripts, which refuse them
// with a clear message; the web server stops anything far larger (as
// zvsite serve's lighttpd does).
constexpr long maxRequestBytes = 16L * 1024 * 1024;
constexpr int keepAliveSeconds = 5;
// useradd's limit.
constexpr size_t maxSystemUserName = 32;
const char* const realm = "zvsite";

// Every value is checked before (WebServerConfig.h), so quotes alone keep it
// one word in each server's syntax.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string docsOf(const ServeSettings& settings, const std::string& site) {
  return settings.root + "/" + site + "/docs";
}

bool servesDefault(const ServeSettings& settings) {
  if (settings.singleSite) return true;
  for (const std::string& site : settings.sites)
    if (site == Site::defaultSite) return true;
  return false;
}

// The folder served at "/": the one site's docs/, the site "default"'s, or
// the run folder's empty www/ (a site whose pages are in its store has no
// docs/).
std::string documentRoot(const ServeSettings& settings) {
  if (settings.pagesFromStore) return settings.runDir + "/www";
  if (settings.singleSite) return settings.root + "/docs";
  return servesDefault(settings) ? docsOf(settings, Site::defaultSite) : settings.runDir + "/www";
}

// The sites served under "/NAME/", with their folders.
std::vector<std::pair<std::string, std::string>> otherSites(const ServeSettings& settings) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& site : settings.sites) {
    if (site != Site::defaultSite) found.emplace_back("/" + site + "/", docsOf(settings, site));
  }
  return found;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string listenAddress(const ServeSettings& settings) {
  return settings.listen.urlHost() + ":" + std::to_string(settings.port);
}

bool secure(const DeploySettings& settings) { return !settings.tlsCert.empty(); }

const std::string scriptsPattern = std::string("(?:") + ZVwire::documentScript + "|" +
                                   ZVwire::databaseScript + "|" + ZVwire::viewScript + ")";

// The page script's URL (ServeSettings::pagesFromStore), in the run
// folder's zv-pages/, where no password is asked.
std::string pagesPrefix() { return "/" + std::string(SiteStore::pageFolder) + "/"; }
std::string pageUrl() { return pagesPrefix() + SiteStore::pageScript; }

std::string escapedDots(std::string text) {
  for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 2))
    text.insert(at, "\\");
  return text;
}

// nginx's hand-over of a request to zvsite fastcgi's socket as `script`
// with the CGI suffix `suffix` ("" for none).
std::string fastCgiPass(const DeploySettings& settings, const std::string& script,
                        const std::string& suffix) {
  const ServeSettings& serve = settings.serve;
  std::string text;
  text += "        fastcgi_pass " + quoted("unix:" + settings.socket) + ";\n";
  const std::pair<const char*, std::string> parameters[] = {
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"REQUEST_METHOD", "$request_method"},
      {"REQUEST_URI", "$request_uri"},
      {"QUERY_STRING", "$query_string"},
      {"CONTENT_TYPE", "$content_type"},
      {"CONTENT_LENGTH", "$content_length"},
      {"SCRIPT_NAME", script},
      {"PATH_INFO", suffix},
      {"SERVER_PROTOCOL", "$server_protocol"},
      {"REQUEST_SCHEME", "$scheme"},
      {"SERVER_NAME", "$server_name"},
      {"SERVER_ADDR", "$server_addr"},
      {"SERVER_PORT", "$server_port"},
      {"REMOTE_ADDR", "$remote_addr"},
      {"REMOTE_USER", "$remote_user"},
      {Site::rootVariable, quoted(serve.root)},
      {Site::hostsVariable, quoted(joined(acceptedHosts(serve)))}};
  for (const auto& [name, value] : parameters) {
    if (!value.empty()) text += "        fastcgi_param " + std::string(name) + " " + value + ";\n";
  }
  text += "        fastcgi_param HTTPS $https if_not_empty;\n";
  return text;
}

}  // namespace

std::string valueProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') return path + " is not an absolute path";
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == '@' || c == ',';
    if (!ok)
      return "a path in a web server's configuration holds only letters, digits and / . _ - + "
             "@ , (not " +
             path + ")";
  }
  return "";
}

std::string systemUserProblem(const std::string& name) {
  bool ok = !name.empty() && name.size() <= maxSystemUserName && name[0] != '-';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  return ok ? "" : "a user name here has lower-case letters, digits, '_' and '-'";
}

std::string lighttpdDeployConfig(const DeploySettings& settings) {
  ServeSettings serve = settings.serve;
  serve.tlsCert = settings.tlsCert;
  serve.tlsKey = settings.tlsKey;
  std::string text = lighttpdConfig(serve);
  // serve's own first line says it removes the file; this one stays.
  text = text.substr(text.find('\n') + 1);
  std::string head = "# Written by zvsite config lighttpd for " + serve.root +
                     "; the scripts are the links in " + serve.runDir + "/cgi-bin/.\n";
  // Started as root (as its unit starts it), lighttpd would run the scripts
  // as root too.
  text += "server.username = " + quoted(settings.lighttpdUser) + "\n";
  return head + text;
}

std::string nginxConfig(const DeploySettings& settings) {
  const ServeSettings& serve = settings.serve;
  std::string text;
  text += "# Written by zvsite config nginx for " + serve.root + ": a server block for\n";
  text += "# /etc/nginx/sites-available/. The scripts are answered by\n";
  text += "#   zvsite fastcgi " + serve.root + " --socket " + settings.socket + "\n";
  text += "# (zvsite-fastcgi@.service); nginx's user must be in that socket's group.\n";
  if (serve.pagesFromStore) text += "# The site's pages are the page script's, from its store.\n";
  text += "server {\n";
  text += "    listen " + listenAddress(serve) + (secure(settings) ? " ssl" : "") + ";\n";
  text += "    server_name " + (serve.hostNames.empty() ? "_" : joined(serve.hostNames)) + ";\n";
  if (secure(settings)) {
    text += "    ssl_certificate " + quoted(settings.tlsCert) + ";\n";
    text += "    ssl_certificate_key " + quoted(settings.tlsKey) + ";\n";
  }
  text += "    root " + quoted(documentRoot(serve)) + ";\n";
  text += "    index index.html;\n";
  // A symlink planted in docs/ (docs/db.html -> ../.zv/site.db) must not
  // serve what it points to.
  text += "    disable_symlinks on from=$document_root;\n";
  text += "    client_max_body_size " + std::to_string(maxRequestBytes) + ";\n";
  // Idle and slow clients must not hold connections.
  for (const char* timeout : {"client_header_timeout", "client_body_timeout", "send_timeout"})
    text += "    " + std::string(timeout) + " " + std::to_string(serve.idleSeconds) + "s;\n";
  text += "    keepalive_timeout " + std::to_string(keepAliveSeconds) + "s;\n";
  text += "    types {\n";
  for (const auto& [extension, type] : servedMediaTypes)
    text += "        " + quoted(type) + " " + extension + ";\n";
  text += "    }\n";
  text += "    default_type " + std::string(defaultMediaType) + ";\n";
  for (const auto& [path, folder] : otherSites(serve))
    text += "    location " + path + " {\n        alias " + quoted(folder + "/") + ";\n    }\n";
  if (serve.pagesFromStore) {
    // Every page is the page script's to answer from the store, without a
    // password; the scripts keep their URLs (the locations below).
    text += "    location / {\n";
    text += fastCgiPass(settings, quoted(pageUrl()), "");
    text += "    }\n";
  }
  text += "    location /cgi-bin/ {\n        return 404;\n    }\n";
  text += "    location ~ ^(?<zv_script>/cgi-bin/" + escapedDots(scriptsPattern) +
          ")(?<zv_suffix>/.*)?$ {\n";
  if (!serve.authFile.empty()) {
    text += "        auth_basic " + quoted(realm) + ";\n";
    text += "        auth_basic_user_file " + quoted(serve.authFile) + ";\n";
  }
  text += fastCgiPass(settings, "$zv_script", "$zv_suffix");
  text += "    }\n}\n";
  return text;
}

std::string apacheConfig(const DeploySettings& settings) {
  const ServeSettings& serve = settings.serve;
  std::string scripts = serve.runDir + "/cgi-bin";
  std::string text;
  text += "# Written by zvsite config apache for " + serve.root + ": a virtual host for\n";
  text += "# /etc/apache2/sites-available/. It needs the modules " +
          std::string(settings.apacheFastCgi ? "proxy, proxy_fcgi" : "cgid") +
          (serve.pagesFromStore ? ", rewrite" : "") + ", alias, env, mime,\n";
  text += "# dir, auth_basic, authn_file, authz_user" +
          std::string(secure(settings) ? " and ssl" : "") + " (a2enmod) and\n";
  text += "# Listen " + listenAddress(serve) + " (ports.conf).";
  if (settings.apacheFastCgi) {
    text += " The scripts are answered by\n";
    text += "#   zvsite fastcgi " + serve.root + " --socket " + settings.socket + "\n";
    text += "# (zvsite-fastcgi@.service); Apache's user must be in that socket's group.\n";
  } else {
    text += " The scripts are the links in " + scripts + "/;\n";
    text += "# they run as Apache's user, who must be able to write the sites.\n";
  }
  if (serve.pagesFromStore) text += "# The site's pages are the page script's, from its store.\n";
  text += "<VirtualHost " + listenAddress(serve) + ">\n";
  if (!serve.hostNames.empty()) {
    text += "    ServerName " + serve.hostNames[0] + "\n";
    if (serve.hostNames.size() > 1)
      text += "    ServerAlias " +
              joined(std::vector<std::string>(serve.hostNames.begin() + 1, serve.hostNames.end())) +
              "\n";
  }
  if (secure(settings)) {
    text += "    SSLEngine on\n";
    text += "    SSLCertificateFile " + quoted(settings.tlsCert) + "\n";
    text += "    SSLCertificateKeyFile " + quoted(settings.tlsKey) + "\n";
  }
  text += "    LimitRequestBody " + std::to_string(maxRequestBytes) + "\n";
  text += "    KeepAliveTimeout " + std::to_string(keepAliveSeconds) + "\n";
  text += "    DirectoryIndex index.html\n";
  for (const auto& [extension, type] : servedMediaTypes)
    text += "    AddType " + quoted(type) + " ." + extension + "\n";
  std::vector<std::string> folders{documentRoot(serve)};
  text += "    DocumentRoot " + quoted(folders[0]) + "\n";
  for (const auto& [path, folder] : otherSites(serve)) {
    text += "    Alias " + quoted(path) + " " + quoted(folder + "/") + "\n";
    folders.push_back(folder);
  }
  // Options None: no symlink is followed (docs/db.html -> ../.zv/site.db
  // must not serve what it points to), no listing, no CGI.
  for (const std::string& folder : folders) {
    text += "    <Directory " + quoted(folder) + ">\n";
    text += "        Options None\n        AllowOverride None\n        Require all granted\n";
    text += "    </Directory>\n";
  }
  if (serve.pagesFromStore) {
    // Every page is the page script's to answer from the store; [PT] hands
    // the new URL to the Alias below, and REQUEST_URI stays the page's.
    text += "    RewriteEngine On\n";
    text += "    RewriteRule \"^/(?!cgi-bin/)\" " + quoted(pageUrl()) + " [PT]\n";
  }
  // The commands behind the password, the page script without one.
  std::vector<std::pair<std::string, std::string>> scriptFolders{{"/cgi-bin/", scripts}};
  if (serve.pagesFromStore)
    scriptFolders.emplace_back(pagesPrefix(), serve.runDir + "/" + SiteStore::pageFolder);
  for (const auto& [url, folder] : scriptFolders) {
    bool pages = url != "/cgi-bin/";
    text += std::string(settings.apacheFastCgi ? "    Alias" : "    ScriptAlias") + " " +
            quoted(url) + " " + quoted(folder + "/") + "\n";
    text += "    <Directory " + quoted(folder) + ">\n";
    if (settings.apacheFastCgi) {
      // The links name the scripts; what follows one is the CGI suffix.
      text += "        Options FollowSymLinks\n        AllowOverride None\n";
      text += "        AcceptPathInfo On\n";
      text += "        SetHandler " +
              quoted("proxy:unix:" + settings.socket + "|fcgi://localhost/") + "\n";
    } else {
      // A query without '=' becomes the program's arguments (mod_cgid cannot
      // be told not to); the links' names ending in .cgi make zvsite a
      // script, whatever its arguments.
      text += "        Options ExecCGI FollowSymLinks\n        AllowOverride None\n";
    }
    if (pages || serve.authFile.empty()) {
      text += "        Require all granted\n";
    } else {
      text += "        AuthType Basic\n        AuthName " + quoted(realm) + "\n";
      text += "        AuthBasicProvider file\n";
      text += "        AuthUserFile " + quoted(serve.authFile) + "\n";
      text += "        Require valid-user\n";
    }
    text += "        SetEnv " + std::string(Site::rootVariable) + " " + quoted(serve.root) + "\n";
    text += "        SetEnv " + std::string(Site::hostsVariable) + " " +
            quoted(joined(acceptedHosts(serve))) + "\n";
    text += "    </Directory>\n";
  }
  text += "</VirtualHost>\n";
  return text;
}

#include "server/admin/LighttpdConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "client/ZVwire.h"
#include "server/admin/AddressLimits.h"
#include "server/base/DescriptorIo.h"
#include "server/base/MediaTypes.h"
#include "server/store/Site.h"
#include "server/store/SiteStore.h"

namespace {

const char* const scripts[] = {ZVwire::documentScript, ZVwire::databaseScript, ZVwire::viewScript};

// A lighttpd string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string docsOf(const ServeSettings& settings, const std::string& site) {
  return settings.root + "/" + site + "/docs/";
}

// lighttpd's own default for the wait between two requests of a connection.
constexpr int keepAliveSeconds = 5;

// lighttpd may read its files again at any time (a reload), so each is
// replaced whole.
bool writeWhole(const std::string& path, const std::string& text, std::string& why) {
  std::string scratch = path + ".new";
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && writeAll(fd, text);
  if (fd >= 0) written = close(fd) == 0 && written;
  if (!written || rename(scratch.c_str(), path.c_str()) != 0) {
    why = "writing " + path + ": " + strerror(errno);
    unlink(scratch.c_str());
    return false;
  }
  return true;
}

std::string limitsScriptPath(const ServeSettings& settings) {
  return settings.runDir + "/" + addressLimitsFile;
}

// Mozilla's "intermediate" TLS settings: TLS 1.2 and 1.3, forward-secret
// AEAD ciphers only, the client's order (it knows whether it has AES in
// hardware).
const char* const tlsSettings =
    "ssl.openssl.ssl-conf-cmd = ( \"MinProtocol\" => \"TLSv1.2\", \"Options\" => "
    "\"-ServerPreference\", \"CipherString\" => "
    "\"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305\" )\n";

}  // namespace

std::string pageScriptPath(const ServeSettings& settings) {
  return settings.runDir + "/" + SiteStore::pageFolder + "/" + SiteStore::pageScript;
}

std::vector<std::string> servedFolders(const ServeSettings& settings) {
  if (settings.pagesFromStore) return {};
  if (settings.singleSite) return {settings.root + "/docs/"};
  std::vector<std::string> folders;
  for (const std::string& site : settings.sites) folders.push_back(docsOf(settings, site));
  return folders;
}

std::vector<std::string> acceptedHosts(const ServeSettings& settings) {
  std::vector<std::string> hosts;
  if (!settings.listen.wildcard()) hosts.push_back(settings.listen.address);
  hosts.insert(hosts.end(), settings.hostNames.begin(), settings.hostNames.end());
  return hosts;
}

std::string configValueProblem(const std::string& what, const std::string& value) {
  for (char c : value) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < ' ' || c == '\x7f')
      return what +
             " holds a quote, backslash or control character, which lighttpd's "
             "configuration cannot carry safely: " +
             value;
  }
  return "";
}

bool makeRunDir(const ServeSettings& settings, std::string& why) {
  for (const std::string& sub :
       {std::string("/cgi-bin"), std::string("/www"), "/" + std::string(SiteStore::pageFolder)}) {
    if (mkdir((settings.runDir + sub).c_str(), 0755) != 0 && errno != EEXIST) {
      why = "making " + settings.runDir + sub + ": " + strerror(errno);
      return false;
    }
  }
  for (const char* script : scripts) {
    std::string link = settings.runDir + "/cgi-bin/" + script;
    if (symlink(settings.program.c_str(), link.c_str()) != 0 && errno != EEXIST) {
      why = "linking " + link + ": " + strerror(errno);
      return false;
    }
  }
  std::string page = pageScriptPath(settings);
  if (settings.pagesFromStore && symlink(settings.program.c_str(), page.c_str()) != 0 &&
      errno != EEXIST) {
    why = "linking " + page + ": " + strerror(errno);
    return false;
  }
  if (limitsAddresses(settings)) {
    AddressLimits limits{settings.rateLimit, settings.authFailures, settings.limitedAddresses};
    if (!writeWhole(limitsScriptPath(settings), addressLimitsScript(limits), why)) return false;
  }
  return true;
}

bool writeRunDir(const ServeSettings& settings, std::string& config, std::string& why) {
  for (const auto& [what, value] :
       {std::pair<const char*, const std::string&>{"the site's path", settings.root},
        {"the password file's path", settings.authFile},
        {"the certificate's path", settings.tlsCert},
        {"the private key's path", settings.tlsKey},
        {"zvsite's own path", settings.program},
        {"the run folder's path", settings.runDir}}) {
    why = configValueProblem(what, value);
    if (!why.empty()) return false;
  }
  if (!makeRunDir(settings, why)) return false;
  config = settings.runDir + "/lighttpd.conf";
  return writeWhole(config, lighttpdConfig(settings), why);
}

bool limitsAddresses(const ServeSettings& settings) {
  return !settings.authFile.empty() && settings.rateLimit > 0;
}

std::string lighttpdConfig(const ServeSettings& settings) {
  bool hasDefault = settings.singleSite;
  for (const std::string& site : settings.sites)
    hasDefault = hasDefault || site == Site::defaultSite;
  std::string documentRoot = settings.pagesFromStore ? settings.runDir + "/www"
                             : settings.singleSite   ? settings.root + "/docs"
                             : hasDefault            ? docsOf(settings, Site::defaultSite)
                                                     : settings.runDir + "/www";
  std::string text;
  text += "# Written by zvsite serve; removed when it stops.\n";
  text += "server.bind = " + quoted(settings.listen.urlHost()) + "\n";
  text += "server.port = " + std::to_string(settings.port) + "\n";
  text += "server.document-root = " + quoted(documentRoot) + "\n";
  // A symlink planted in docs/ (docs/db.html -> ../.zv/site.db) must not
  // serve what it points to; the scripts under /cgi-bin/ are links to zvsite.
  text += "$HTTP[\"url\"] !~ \"^/(cgi-bin|" + std::string(SiteStore::pageFolder) +
          ")/\" { server.follow-symlink = \"disable\" }\n";
  // A check-in replaces the file by rename: the next GET must see it.
  text += "server.stat-cache-engine = \"disable\"\n";
  // Idle and slow clients must not hold connections until the limit.
  text += "server.max-read-idle = " + std::to_string(settings.idleSeconds) + "\n";
  text += "server.max-write-idle = " + std::to_string(settings.idleSeconds) + "\n";
  text += "server.max-keep-alive-idle = " +
          std::to_string(std::min(settings.idleSeconds, keepAliveSeconds)) + "\n";
  // mod_magnet first: its raw-URL stage runs before mod_auth checks a password.
  text += "server.modules = ( ";
  if (limitsAddresses(settings)) text += "\"mod_magnet\", ";
  text += "\"mod_access\", \"mod_alias\", \"mod_setenv\"";
  if (settings.pagesFromStore) text += ", \"mod_rewrite\"";
  if (!settings.authFile.empty()) text += ", \"mod_auth\", \"mod_authn_file\"";
  if (!settings.tlsCert.empty()) text += ", \"mod_openssl\"";
  text += settings.fastCgi ? ", \"mod_fastcgi\" )\n" : ", \"mod_cgi\" )\n";
  // Bodies above the largest check-in reach the scripts, which refuse them
  // with a clear message; lighttpd stops anything far larger.
  text += "server.max-request-size = 16384\n";
  if (!settings.tlsCert.empty()) {
    text += "ssl.engine = \"enable\"\n";
    text += "ssl.pemfile = " + quoted(settings.tlsCert) + "\n";
    text += "ssl.privkey = " + quoted(settings.tlsKey) + "\n";
    text += tlsSettings;
  }
  text += "index-file.names = ( \"index.html\" )\n";
  text += "mimetype.assign = ( ";
  for (const auto& [extension, type] : servedMediaTypes)
    text += quoted(std::string(".") + extension) + " => " + quoted(type) + ", ";
  text += "\"\" => " + quoted(defaultMediaType) + " )\n";
  std::string pagePrefix = "/" + std::string(SiteStore::pageFolder) + "/";
  if (settings.pagesFromStore) {
    // Every page of the site is the page script's to answer from the store;
    // the scripts keep their URLs.
    text += "url.rewrite-once = ( \"^(/cgi-bin/.*)$\" => \"$1\", \"^/\" => " +
            quoted(pagePrefix + SiteStore::pageScript) + " )\n";
    text += "alias.url = ( " + quoted(pagePrefix) + " => " + quoted(settings.runDir + pagePrefix) +
            ", \"/cgi-bin/\" => " + quoted(settings.runDir + "/cgi-bin/");
  } else {
    text += "alias.url = ( \"/cgi-bin/\" => " + quoted(settings.runDir + "/cgi-bin/");
  }
  for (const std::string& site : settings.sites) {
    if (site != Site::defaultSite)
      text += ", " + quoted("/" + site + "/") + " => " + quoted(docsOf(settings, site));
  }
  text += " )\n";
  std::string hosts;
  for (const std::string& host : acceptedHosts(settings))
    hosts += (hosts.empty() ? "" : " ") + host;
  std::string environment = "( " + quoted(Site::rootVariable) + " => " +
                            quoted(settings.root) + ", " + quoted(Site::hostsVariable) +
                            " => " + quoted(hosts) + " )";
  text += "setenv.add-environment = " + environment + "\n";
  if (settings.fastCgi) {
    text += "fastcgi.server = (\n";
    if (settings.pagesFromStore)
      text +=
          "  " + quoted(pagePrefix + SiteStore::pageScript) + " => (( \"socket\" => " +
          quoted(settings.runDir + "/" + SiteStore::pageScript + ".socket") + ", \"bin-path\" => " +
          quoted(pageScriptPath(settings)) + ", \"check-local\" => \"disable\", \"max-procs\" => " +
          std::to_string(fastCgiProcesses) + ", \"bin-environment\" => " + environment + " )),\n";
    for (const char* script : scripts) {
      bool documents = std::string(script) == scripts[0];
      bool last = std::string(script) == scripts[std::size(scripts) - 1];
      text += "  " + quoted(std::string("/cgi-bin/") + script) + " => (( \"socket\" => " +
              quoted(settings.runDir + "/" + script + ".socket") + ", \"bin-path\" => " +
              quoted(settings.runDir + "/cgi-bin/" + script) +
              ", \"check-local\" => \"disable\", \"max-procs\" => " +
              std::to_string(documents ? fastCgiProcesses : 1) + ", \"bin-environment\" => " +
              environment + " ))" + (last ? "\n" : ",\n");
    }
    text += ")\n";
  } else {
    text += "$HTTP[\"url\"] =~ \"^/(cgi-bin|" + std::string(SiteStore::pageFolder) +
            ")/\" { cgi.assign = ( \"\" => \"\" ) }\n";
  }
  if (!settings.authFile.empty()) {
    text += "auth.backend = \"htpasswd\"\n";
    text += "auth.backend.htpasswd.userfile = " + quoted(settings.authFile) + "\n";
    text +=
        "auth.require = ( \"/cgi-bin/\" => ( \"method\" => \"basic\", \"realm\" => \"zvsite\", "
        "\"require\" => \"valid-user\" ) )\n";
    text += "auth.cache = ( \"max-age\" => \"" + std::to_string(authCacheSeconds) + "\" )\n";
  }
  if (limitsAddresses(settings)) {
    // One file at both stages: mod_magnet keeps one Lua state per file, so the
    // response stage sees the table the request stage keeps.
    std::string script = "( " + quoted(limitsScriptPath(settings)) + " )";
    text += "magnet.attract-raw-url-to = " + script + "\n";
    text += "magnet.attract-response-start-to = " + script + "\n";
  }
  return text;
}

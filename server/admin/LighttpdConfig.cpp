#include "server/admin/LighttpdConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "client/ZVwire.h"
#include "server/front/SiteServer.h"
#include "server/view/ViewPages.h"

namespace {

const char* const scripts[] = {ZVwire::documentScript, ZVwire::databaseScript, ViewPages::script};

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

}  // namespace

std::vector<std::string> servedFolders(const ServeSettings& settings) {
  if (settings.singleSite) return {settings.root + "/docs/"};
  std::vector<std::string> folders;
  for (const std::string& site : settings.sites) folders.push_back(docsOf(settings, site));
  return folders;
}

bool prepareRunDir(const ServeSettings& settings, std::string& why) {
  for (const char* sub : {"/cgi-bin", "/www"}) {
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
  return true;
}

std::string lighttpdConfig(const ServeSettings& settings) {
  bool hasDefault = settings.singleSite;
  for (const std::string& site : settings.sites)
    hasDefault = hasDefault || site == SiteServer::defaultSite;
  std::string documentRoot = settings.singleSite ? settings.root + "/docs"
                             : hasDefault        ? docsOf(settings, SiteServer::defaultSite)
                                                 : settings.runDir + "/www";
  std::string text;
  text += "# Written by zvsite serve; removed when it stops.\n";
  text += "server.bind = " + quoted(settings.address) + "\n";
  text += "server.port = " + std::to_string(settings.port) + "\n";
  text += "server.document-root = " + quoted(documentRoot) + "\n";
  text += "server.modules = ( \"mod_access\", \"mod_alias\", \"mod_setenv\"";
  if (!settings.authFile.empty()) text += ", \"mod_auth\", \"mod_authn_file\"";
  text += settings.fastCgi ? ", \"mod_fastcgi\" )\n" : ", \"mod_cgi\" )\n";
  // Bodies above the largest check-in reach the scripts, which refuse them
  // with a clear message; lighttpd stops anything far larger.
  text += "server.max-request-size = 16384\n";
  text += "index-file.names = ( \"index.html\" )\n";
  text +=
      "mimetype.assign = ( \".html\" => \"text/html; charset=utf-8\", \".htm\" => \"text/html; "
      "charset=utf-8\", \".css\" => \"text/css\", \".js\" => \"text/javascript\", \".png\" => "
      "\"image/png\", \".gif\" => \"image/gif\", \".jpg\" => \"image/jpeg\", \".svg\" => "
      "\"image/svg+xml\", \".txt\" => \"text/plain; charset=utf-8\", \"\" => "
      "\"application/octet-stream\" )\n";
  text += "alias.url = ( \"/cgi-bin/\" => " + quoted(settings.runDir + "/cgi-bin/");
  for (const std::string& site : settings.sites) {
    if (site != SiteServer::defaultSite)
      text += ", " + quoted("/" + site + "/") + " => " + quoted(docsOf(settings, site));
  }
  text += " )\n";
  std::string environment =
      "( " + quoted(SiteServer::rootVariable) + " => " + quoted(settings.root) + " )";
  text += "setenv.add-environment = " + environment + "\n";
  if (settings.fastCgi) {
    text += "fastcgi.server = (\n";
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
    text += "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n";
  }
  if (!settings.authFile.empty()) {
    text += "auth.backend = \"htpasswd\"\n";
    text += "auth.backend.htpasswd.userfile = " + quoted(settings.authFile) + "\n";
    text +=
        "auth.require = ( \"/cgi-bin/\" => ( \"method\" => \"basic\", \"realm\" => \"zvsite\", "
        "\"require\" => \"valid-user\" ) )\n";
  }
  return text;
}

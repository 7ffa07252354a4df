// The eighteen commands of the site server, carried out on one opened site.
// The document script takes init, getver, getmeta, put, handlelock, remove,
// rename, copy, mv, validate, gettree, gethtree, getvcslog, getvcsdiff,
// updatestate and getstate; the database script takes initdb and updatedb.
// run() never throws and always returns a reply of at least one byte: the
// command's result, or "ZV_ERROR:<n>:<message>\r\n" (ServerErrors.h). Texts
// users wrote never carry the error tag in a successful reply. Writers hold
// the site's WriteLock and one database transaction for the whole command.
#ifndef ZV_SERVER_SITECOMMANDS_H
#define ZV_SERVER_SITECOMMANDS_H

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "client/ZVwire.h"
#include "server/store/Site.h"
#include "server/store/SitePath.h"
#include "server/front/WireRequest.h"

// Which of the two scripts a request reached.
enum class Script { document, database };

// What the web server tells about one request.
struct RequestContext {
  Script script = Script::document;
  // The authenticated user; "" when the web server does no authentication,
  // and the usr= key is then trusted.
  std::string remoteUser;
  // Host names the request reached the server by ("127.0.0.1:8080"), the
  // first one used for the base URL.
  std::vector<std::string> hosts;
  // Where the site's documents are served: "/" or "/marketing/".
  std::string basePath = "/";
  time_t now = 0;
};

struct ScriptReply {
  std::string body;
  // A document's bytes (getver) rather than a text.
  bool document = false;
  // The version those bytes are, sent as the reply head's Content-Version.
  std::string version{};
};

class SiteCommands {
 public:
  // Content the server takes: what the client can send.
  static constexpr size_t maxContent = ZVwire::maxDocumentBytes;
  // Bytes of a check-out the client examines for the error tag.
  static constexpr size_t checkedPrefix = 8191;
  static constexpr size_t maxMessage = 4096;
  static constexpr size_t maxSettingText = 1024;
  static constexpr int protocolLevel = 1;

  SiteCommands(Site& site, const RequestContext& context) : site(site), context(context) {}

  ScriptReply run(const WireRequest& request);

 private:
  struct Caller;

  std::string init(const WireRequest& request);
  ScriptReply getver(const WireRequest& request);
  std::string getmeta(const WireRequest& request);
  std::string put(const WireRequest& request);
  std::string handlelock(const WireRequest& request);
  std::string updatedb(const WireRequest& request);
  std::string remove(const WireRequest& request);
  std::string move(const WireRequest& request, bool keepSource, const char* verb);
  std::string validate(const WireRequest& request);
  std::string gettree(const WireRequest& request);
  std::string gethtree(const WireRequest& request);
  std::string getvcslog(const WireRequest& request);
  std::string getvcsdiff(const WireRequest& request);
  std::string updatestate(const WireRequest& request);
  std::string getstate(const WireRequest& request);
  std::string initdb(const WireRequest& request);

  // Digits (and sign) a number key may have; longer is malformed.
  static constexpr size_t maxNumberDigits = 12;

  // A decimal number key, with its sign; false when `text` is not one.
  static bool parseNumber(std::string_view text, long& out);

  // Helpers; each throws CommandError (CommandError.h) to fail the command.
  std::string caller(const WireRequest& request) const;
  SitePath documentPath(const WireRequest& request, const char* key) const;
  SiteDatabase::Version headOf(const SitePath& path);
  // Refuses (412) a change whose base= is not the document's head; called
  // under the write lock, so no other change can come between check and write.
  void checkBase(const WireRequest& request, const SitePath& path);
  std::string content(const SiteDatabase::Version& version);
  bool lockBlocks(const SiteDatabase::Lock& lock, const std::string& user);
  bool lockExpired(const SiteDatabase::Lock& lock);
  std::string describeLock(const std::string& path);
  std::vector<std::string> dependents(const std::string& path, const std::string& html, bool links);
  std::string stateText(bool refresh, const std::string& user);
  std::string treeLine(const std::string& path, const SiteDatabase::Version& head,
                       const SiteDatabase::Lock* lock);
  std::string treeText(const std::string& folder);
  void commitChange(const std::vector<SiteHistory::Change>& changes, const std::string& user,
                    const std::string& message, const std::map<std::string, unsigned>& modes);

  Site& site;
  const RequestContext& context;
};

#endif

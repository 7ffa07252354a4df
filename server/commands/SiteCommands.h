// The eighteen commands of the site server, carried out on one opened site.
// The document script takes init, getver, getmeta, put, handlelock, remove,
// rename, copy, mv, validate, gettree, gethtree, getvcslog, getvcsdiff,
// updatestate and getstate; the database script takes initdb and updatedb.
// run() finds the command in one table (commands[]), checks the caller's
// usr= for every command alike, asks the site's admins setting for initdb,
// reads the command's arguments (CommandArguments.h) and runs it. It never
// throws and always returns a reply of at least one byte: the
// command's result, or "ZV_ERROR:<n>:<message>\r\n" (ServerErrors.h). Texts
// users wrote never carry the error tag in a successful reply. Writers hold
// the site's WriteLock and one database transaction for the whole command.
#ifndef ZV_SERVER_SITECOMMANDS_H
#define ZV_SERVER_SITECOMMANDS_H

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/ZVwire.h"
#include "server/commands/CommandArguments.h"
#include "server/commands/WireRequest.h"
#include "server/html/ParseSlot.h"
#include "server/store/EmbeddedStore.h"
#include "server/store/SitePath.h"
#include "server/store/SiteStore.h"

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
  // The request came over TLS (the web server's HTTPS=on): the base URL is https.
  bool secure = false;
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
  static constexpr int protocolLevel = 1;
  // Walks of remove all=1 before it gives up on a site whose pages keep
  // changing under it.
  static constexpr unsigned maxDependentsWalks = 3;
  // Most changes one site log lists (getvcslog count=).
  static constexpr long maxLogCount = ZVwire::maxLogCount;

  SiteCommands(SiteStore& store, const RequestContext& context) : store(store), context(context) {}
  // On an embedded site the caller has open.
  SiteCommands(Site& site, const RequestContext& context)
      : adapter(std::make_unique<EmbeddedStore>(site)), store(*adapter), context(context) {}

  ScriptReply run(const WireRequest& request);

  // Called by the dependents walk of remove all=1 after each page it parsed,
  // outside the write lock; lets a test hold a walk there.
  static std::function<void(const std::string& page)> afterWalkParse;

 private:
  // A command as the table runs it, once the caller is known: `user`.
  using Handler = std::string (SiteCommands::*)(const WireRequest& request,
                                                const std::string& user);
  // Reads a command's arguments (CommandArguments.h) and runs `act` with them.
  template <typename Arguments,
            std::string (SiteCommands::*act)(const Arguments&, const std::string&)>
  std::string with(const WireRequest& request, const std::string& user) {
    return (this->*act)(Arguments::read(request, context.hosts), user);
  }
  // Who may run a command under authentication: every user, or only those
  // of the site setting admins.
  enum class Role { user, admin };
  // One row per command: a new command is one row, one argument struct and
  // one function.
  struct Command {
    const char* name;
    Script script;
    Role role;
    // The reply is a document's bytes rather than a text.
    bool document;
    Handler handler;
  };
  static const Command commands[];

  std::string init(const NoArguments& arguments, const std::string& user);
  std::string getver(const GetverArguments& arguments, const std::string& user);
  std::string getmeta(const GetmetaArguments& arguments, const std::string& user);
  std::string put(const PutArguments& arguments, const std::string& user);
  std::string handlelock(const HandlelockArguments& arguments, const std::string& user);
  std::string updatedb(const UpdatedbArguments& arguments, const std::string& user);
  std::string remove(const RemoveArguments& arguments, const std::string& user);
  std::string rename(const MoveArguments& arguments, const std::string& user);
  std::string mv(const MoveArguments& arguments, const std::string& user);
  std::string copy(const MoveArguments& arguments, const std::string& user);
  std::string validate(const ValidateArguments& arguments, const std::string& user);
  std::string gettree(const TreeArguments& arguments, const std::string& user);
  std::string gethtree(const TreeArguments& arguments, const std::string& user);
  std::string getvcslog(const LogArguments& arguments, const std::string& user);
  // getvcslog without url=: the site's changes, newest first.
  std::string siteLog(const LogArguments& arguments);
  std::string getvcsdiff(const DiffArguments& arguments, const std::string& user);
  std::string updatestate(const UpdatestateArguments& arguments, const std::string& user);
  std::string getstate(const GetstateArguments& arguments, const std::string& user);
  std::string initdb(const InitdbArguments& arguments, const std::string& user);

  std::string move(const MoveArguments& arguments, const std::string& user, bool keepSource,
                   const char* verb);

  // Helpers; each throws CommandError (CommandError.h) to fail the command.
  std::string caller(const WireRequest& request) const;
  void checkAdmin(const std::string& user, const char* command);
  SiteStore::Version headOf(const SitePath& path);
  // Refuses (410) a put or unlock by a user who lost the document's lock and
  // has not heard of it; the message names who and when.
  void refuseLostLock(const SitePath& path, const std::string& user, const std::string& next);
  // Records that `user` takes the expired lock `held` of another user.
  void takeOver(const SitePath& path, const SiteStore::Lock& held, const std::string& user);
  // Records, in the transaction of the change, that `held`'s holder lost the
  // lock to `user` (nothing when they are the same), as `how`.
  void recordLoss(const SitePath& path, const SiteStore::Lock& held, const std::string& user,
                  const char* how);
  // Refuses (412) a change whose base (a version name, "" for none) is not
  // the document's head; called under the write lock, so no other change can
  // come between check and write.
  void checkBase(const std::string& base, const SitePath& path);
  std::string content(const SiteStore::Version& version);
  std::string blobContent(const std::string& blob);
  bool lockBlocks(const SiteStore::Lock& lock, const std::string& user);
  bool lockExpired(const SiteStore::Lock& lock);
  std::string describeLock(const std::string& path);
  std::vector<std::string> dependents(const std::string& path, const std::string& html, bool links);
  // Records in the links index the pages each HTML page the command changed
  // links to. Runs after the write has let go of the site's lock, so no
  // writer waits for a parse; a page changed again meanwhile, or one that
  // finds no free parse slot, stays unread for the next check run.
  void indexChangedLinks();
  // Takes one of the site's parse slots for the rest of the command, before
  // its first parse child; refuses the command (busy) when none is free.
  void holdParseSlot();
  std::string stateText(bool refresh, const std::string& user);
  std::string treeLine(const std::string& path, const SiteStore::Version& head,
                       const SiteStore::Lock* lock);
  std::string treeText(const std::string& folder);
  void commitChange(const std::vector<SiteStore::Edit>& changes, const std::string& user,
                    const std::string& message, const std::map<std::string, unsigned>& modes);

  std::unique_ptr<EmbeddedStore> adapter;
  SiteStore& store;
  const RequestContext& context;
  std::unique_ptr<ParseSlot> parseSlot;
  // HTML pages the command changed, with the blob their links are read from.
  std::vector<std::pair<std::string, std::string>> changedPages;
  // The version getver's bytes are, which run() puts in the reply.
  std::string replyVersion;
};

#endif

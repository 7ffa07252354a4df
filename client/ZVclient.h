// ZVclient: one application's connection to one site managed by the site server.
// It owns copies of every text it keeps (strdup/free), its URL buffer, the reply
// text and one transport connection, so it cannot be copied. Every operation that
// talks to the server returns 0 or -1 and leaves the reason in ZVerrno(). Requests
// run on the caller's thread; the wait blocks in poll() without using the CPU,
// and large transfers pause after every chunk (setTransferPause). A reply kept
// in memory is capped (setReplyLimit, 256 MiB unless changed). Each client
// holds a pipe (two descriptors) through which abort() wakes its wait.
#ifndef ZV_CLIENT_ZVCLIENT_H
#define ZV_CLIENT_ZVCLIENT_H

#include <atomic>
#include <initializer_list>
#include <thread>

#include "client/ZVerrors.h"
#include "client/ZVwire.h"
#include "datastruct/OkStr.h"

class Hyt;
class ZVconnection;
class ZVexchange;

// Which way the bytes of a progress report went.
enum class ZVtransfer { sending, receiving };
// Progress report: `done` bytes of the request body sent, or of the reply body
// received, out of `total` (the body length, or the reply's announced length;
// 0 when the reply announces none).
using ZVprogressFn = void (*)(void* context, ZVtransfer direction, unsigned long long done,
                              unsigned long long total);

class ZV_EXPORT ZVclient {
 public:
  // Pause length that setTransferPause() takes for the built-in fifth of a second.
  static constexpr long defaultPause = -1;
  // Largest reply body kept in memory unless setReplyLimit() says otherwise.
  static constexpr unsigned long long defaultReplyLimit = 256ULL << 20;
  // Largest reply body a string can hold at all; higher memory limits mean this.
  static constexpr unsigned long long maxReplyLimit = 0xfffffffeULL;
  // Largest local file put() and validate() send, in bytes; a larger one fails
  // with ZVerrReply before any request.
  static constexpr unsigned maxDocumentBytes = ZVwire::maxDocumentBytes;

  ZVclient();
  ZVclient(const ZVclient&) = delete;
  ZVclient& operator=(const ZVclient&) = delete;

  // Always "ZVclient".
  const char* className() const { return "ZVclient"; }

  // Configuration. A null or empty text leaves the stored value as it was,
  // except the CGI suffix, which becomes "/" when none is given.
  int init(const char* siteName, const char* server, const char* cgiSuffix, const char* user,
           const char* workDir, const char* authUser, const char* authPassword);
  int set(const char* server, const char* cgiSuffix, const char* user, const char* workDir,
          const char* authUser, const char* authPassword);
  int setAuth(const char* user, const char* password);
  // The site's base URL as an earlier init() learnt it, for a program that
  // keeps it between runs (zvc keeps it in its settings file): HTML check-outs
  // then carry the marker without another init(). Null or "" clears it.
  void setSiteBaseUrl(const char* url);

  // Site operations. Where an operation sends a site path, a leading server
  // host is removed from the URL, and a full URL (http://host[:port]/path)
  // keeps only /path. Values travel unencoded, so a document name, new name,
  // user name or set-up value holding "&", CR or LF (which would add keys or
  // lines to the command) fails with 206 before any request; log messages only
  // have "=" and "&" blanked. A text that a check-out cannot hold (full URL,
  // local file path or its directory over 1023 characters) or a request URL
  // over 1023 characters fails with 206 before any request and with nothing
  // created. Unless `localPath` names the file, get stores a document at the
  // work directory followed by its site path, which must start with "/" and
  // hold no ".." segment, so neither caller nor server can place a file outside
  // the work directory (206 otherwise); a dependent refused that way is skipped.
  // Missing directories are created with mkdir, never through a shell; a bare
  // local file name lives in the current directory, which is never created.
  // put and validate take regular files only (111 otherwise, without blocking
  // on a FIFO) and fail with 111 when the file shrinks while being read. initDB
  // without a suffix uses "/". An abort() during an operation ends it, the
  // dependents of a check-out included.
  int get(const char* url, const char* localPath, const char* directory, const char* message,
          int lock, int withDependents);
  int prepareWorkArea(const char* path);
  int put(const char* url, const char* localPath, const char* message);
  int handlelock(const char* url, int lock);
  int breaklock(const char* url);
  int remove(const char* url, int all);
  int rename(const char* url, const char* newUrl);
  int mv(const char* url, const char* newUrl, int mode);
  int validate(const char* url, const char* localPath, int vtype);
  int getMetaData(const char* url, int fieldId);
  int getTreeData(const char* url);
  int getHyperTreeData(const char* url);
  int getLogData(const char* url);
  int getDiffData(const char* url);
  int updateState(short bgettree);
  int getState(short bupdatestate);

  // Makes the next put, remove, rename or mv (copy included) conditional: the
  // command carries the key "base=VERSION" and the server refuses it (error
  // ZVwire::errorOutOfDate, 412, whose message names the head, its author and
  // time) unless
  // the document's head is still VERSION, checked under the same write lock
  // as the change. Kept for one operation only: whichever operation comes next
  // clears it, whether it succeeds, fails or sends no request. Unset (the
  // initial setting, and null or "") sends no key, so every body stays as it
  // was. The key goes right before "&content=" (put), before "&all=" (remove)
  // and at the end (rename, mv). A version holding "&", CR or LF fails the
  // operation with 206.
  void setBaseVersion(const char* version);
  // The version the last successful get() received for its document (not its
  // dependents), e.g. "1.3", taken from the reply head's Content-Version field
  // (ZVwire::versionField) so that the document's bytes stay exactly as
  // stored; "" before any check-out, after a failed one, or from a server that
  // sends no such field.
  const char* checkedOutVersion() const { return orEmpty(checkedOut); }

  // Cancels the request in progress (it then fails with 113); always 0. Safe
  // from any thread. Called by the request's own thread (an asynchMode
  // override) it also clears the error number and stops the exchange at once;
  // from any other thread, or with no request running, it only raises the
  // flag and wakes the wait (a one-byte write), and the request's thread stops
  // the exchange at its next step. That makes it safe in a signal handler only
  // when the signal cannot interrupt the request's own thread (block it there,
  // or take it with sigwait in a thread of its own). An abort() with no
  // operation running is forgotten by the next one.
  int abort();
  // Returns the error number. With a non-null `textOut` and a message present,
  // hands the message over as a strdup copy (the caller frees it) and forgets it.
  int ZVerrno(char** textOut);

  // Points of variation, always called through the object. processUrl never
  // writes through its text parameters; they are `char*` so that a derived
  // client declared with these types overrides it.
  virtual int processUrl(char* url, char* body, unsigned bodyLen, char* localPath, int statusOnly,
                         char* prefix);
  virtual int asynchMode();
  virtual int chkErr();
  virtual int initDB(const char* svr, const char* host, const char* suffix, const int vcs,
                     const char* log, const char* dirskip, const char* homepgs, const char* usr,
                     const char* email, const int mode);
  virtual ~ZVclient();

  // What the last operations left behind. Texts are never null ("" when unset)
  // and stay valid until the next operation that replaces them.
  const OkStr& replyBody() const { return reply; }
  int statusCode() const { return httpStatus; }
  const char* siteBaseUrl() const { return orEmpty(baseUrl); }
  int siteInitLine1() const { return initLine1; }
  const char* siteInitLine2() const { return orEmpty(initLine2); }
  const char* siteInitLine3() const { return orEmpty(initLine3); }
  const char* siteHomePages() const { return orEmpty(homePages); }
  // The pending message (server message, transport failure text or checked-out
  // path) without handing it over.
  const char* errorMessage() const { return orEmpty(errorText); }
  // Why the transport's last exchange failed ("" when nothing failed).
  const char* transportFailure() const;

  // Clock ticks to sleep after each chunk of a request body above 20480 bytes,
  // and of a file-mode reply announced above 20480 bytes: defaultPause (the
  // initial setting) for a fifth of a second, 0 for no pause.
  void setTransferPause(long ticks) { pauseTicks = ticks; }
  // Pauses the last request took (counted even when the pause length is 0).
  unsigned transferPauses() const { return pausesTaken; }

  // Calls `fn` with `context` after every chunk the request engine sends or
  // receives, on the request's thread; `fn` may call abort(), which ends the
  // request with 113. An operation (or processUrl) that `fn` starts on this
  // client returns -1 at once and changes nothing, error number included; the
  // request goes on. A null `fn` (the initial setting) reports nothing.
  // replyBody() holds the reply only once the request is over.
  void setProgressCallback(ZVprogressFn fn, void* context) {
    progressFn = fn;
    progressContext = context;
  }

  // Largest reply body kept in memory (defaultReplyLimit at first; 0 or more
  // than maxReplyLimit means maxReplyLimit). A reply that announces more fails
  // when its head arrives, one without a length when it crosses the limit:
  // error 111, errorMessage() "reply larger than the limit of N bytes", nothing
  // of the body kept. A reply within the limit that announces its length gets
  // room for all of it when its head arrives, so the limit is also what a
  // server can make the client reserve before sending a byte of the body.
  void setReplyLimit(unsigned long long bytes) { replyLimit = bytes; }
  // The same guard for replies written to a local file; 0 (the initial
  // setting) means no limit. The user's file stays as it was.
  void setFileReplyLimit(unsigned long long bytes) { fileReplyLimit = bytes; }
  // Fails a request in which no byte moved for `seconds` with 114 and an
  // errorMessage() naming the step, e.g. "no answer from the server for 60 s
  // while waiting for the reply head". 0 (the initial setting) waits without
  // limit. Kept by the library's own wait: an asynchMode override that never
  // calls ZVclient::asynchMode keeps its own time.
  void setInactivityTimeout(unsigned seconds) { inactivitySeconds = seconds; }

 protected:
  // The frame that init and every site operation open first: it clears the
  // error number and the reply and, for an operation the application called
  // (not one nested in another, such as the dependents of a check-out), the
  // cancel flag an abort() before it left behind. A cancel raised while the
  // frame is open therefore ends the operation, whichever request it reaches.
  // Opened on the thread of a request this client is running (from the
  // progress callback or an asynchMode override) the frame is refused and
  // touches nothing, and the operation returns -1 at once: going on would
  // close the exchange under that request and overwrite its reply.
  class Operation {
   public:
    explicit Operation(ZVclient& client);
    ~Operation() {
      if (!refusedHere) client.closeCall();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    bool refused() const { return refusedHere; }

   private:
    ZVclient& client;
    bool refusedHere;
  };

  // Formats "http://<host>/cgi-bin/zelvion.cgi<suffix>" from serverHost and
  // cgiSuffix into urlBuffer. A URL that does not fit fails with 206 (-1).
  int formatSiteUrl();
  // The same for "http://<host>/cgi-bin/zvdbf.cgi<suffix>"; a null suffix adds nothing.
  int formatDatabaseUrl(const char* host, const char* suffix);
  // Appends "&usr=" and userName when a user name is stored.
  void appendUserKey(OkStr& body) const;
  // 0 when none of `values` (null ones pass) holds "&", CR or LF, which would
  // add keys or lines to an unencoded command; otherwise fails with 206 (-1).
  int checkValues(std::initializer_list<const char*> values);
  // processUrl on urlBuffer with the whole counted body, status-only flag 0.
  int sendCommand(const OkStr& body, const char* localPath = nullptr, const char* prefix = nullptr);

  // Records the error number and gives the failure result:
  // `return fail(ZVerrArgument);`.
  int fail(int number) {
    errorNumber = number;
    return -1;
  }

  static bool isGiven(const char* text) { return text != nullptr && text[0] != '\0'; }
  static const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
  // Replaces an owned text with a strdup copy of `text` (none when null).
  static void replaceText(char*& field, const char* text);

  Hyt* transport;
  char* siteName;
  char* serverHost;
  char* cgiSuffix;
  char* workDir;
  char* authHeader;
  char* baseUrl;
  char* userName;
  char* initLine2;
  char* initLine3;
  char* homePages;
  char* urlBuffer;
  int httpStatus;
  char* errorText;
  int errorNumber;
  std::atomic<int> cancelled;
  int initLine1;
  OkStr reply;

 private:
  // The running request (client/engine/ZVexchange.h) works on the fields.
  friend class ZVexchange;
  static constexpr unsigned urlBufferSize = 1024;

  // Opens one call of the application into this client: an operation, or
  // processUrl made directly. Refused (false, nothing changed) on the thread of
  // a request this client runs. The outermost call forgets a cancel raised
  // before it, the one place where `cancelled` goes back to 0.
  bool openCall();
  // The outermost call also forgets the base version (setBaseVersion).
  void closeCall();
  // Check-out of one document (get without its dependents). `sitePath`
  // receives the document's site path, version removed; `requested` tells
  // whether a request was made, so a refusal before it can be told apart.
  int checkOut(const char* url, const char* localPath, const char* directory, const char* message,
               int lock, OkStr& sitePath, bool& requested);
  // The dependents of the document at `sitePath` (metadata field 310), each
  // checked out under the work directory by its own site path.
  void fetchDependents(const OkStr& sitePath);
  // Appends "&base=" and the base version when one is set.
  void appendBaseKey(OkStr& body) const;
  // The pipe through which abort() wakes a waiting request; both ends stay -1
  // when none could be made.
  void openWakePipe();
  void closeWakePipe();
  void reportProgress(ZVtransfer direction, unsigned long long done, unsigned long long total) {
    if (progressFn != nullptr) progressFn(progressContext, direction, done, total);
  }

  // The base version of the next conditional operation and the version the
  // last check-out received; owned, null when unset.
  char* baseVersion;
  char* checkedOut;
  // Content-Version of the last reply's head (set by the request engine).
  char* replyVersion;

  // Settings of the request engine.
  long pauseTicks;
  ZVprogressFn progressFn;
  void* progressContext;
  unsigned long long replyLimit;
  unsigned long long fileReplyLimit;
  unsigned inactivitySeconds;
  // What the last request left besides its reply and status.
  unsigned pausesTaken;

  // The transport as the engine and the wait drive it: over `transport`
  // unless a test handed in another (ZVexchange::replaceConnection). Owned.
  ZVconnection* connection;
  // The request in progress, on its own thread's stack; null between requests.
  ZVexchange* running;

  // Calls open on this client (see openCall): more than one while a
  // check-out fetches its dependents or an operation's processUrl runs.
  unsigned operationDepth;
  int wakeRead;
  int wakeWrite;
  // Thread running a request; a default id while none runs. The one piece of
  // the request that abort() reads from another thread, besides `cancelled`.
  std::atomic<std::thread::id> requestThread;

  // Whether the calling thread is inside a request of this client.
  bool runsRequestHere() const { return requestThread.load() == std::this_thread::get_id(); }
};

#endif

// ZVclient: one application's connection to one site managed by the site server.
// It owns copies of every text it keeps (strdup/free), its URL buffer, the reply
// text and one transport connection, so it cannot be copied. Every operation that
// talks to the server returns 0 or -1 and leaves the reason in ZVerrno(). Requests
// run on the caller's thread; the default wait polls at full CPU (ZVselectClient
// blocks instead), and large transfers pause after every chunk (setTransferPause).
#ifndef ZV_CLIENT_ZVCLIENT_H
#define ZV_CLIENT_ZVCLIENT_H

#include <atomic>
#include <thread>

#include "client/ZVerrors.h"
#include "datastruct/OkStr.h"

class Hyt;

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

  // Site operations. Where an operation sends a site path, a leading server
  // host is removed from the URL, and a full URL (http://host[:port]/path)
  // keeps only /path. A text that a check-out cannot hold (full URL, local file
  // path or its directory over 1023 characters) or a request URL over 1023
  // characters fails with 206 before any request and with nothing created.
  // get refuses with 206 a site path holding a ".." segment unless `localPath`
  // names the file, so neither caller nor server can place a file outside the
  // work directory. Missing directories are created with mkdir, never through
  // a shell; a bare local file name lives in the current directory, which is
  // never created. put and validate fail with 111 when the local file shrinks
  // while being read. initDB without a suffix uses "/".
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

  // Cancels the request in progress (it then fails with 113); always 0. Safe
  // from any thread. Called by the request's own thread (an asynchMode
  // override) it also clears the error number and stops the exchange at once;
  // from any other thread, or with no request running, it only raises the
  // flag, and the request's thread stops the exchange at its next step.
  int abort();
  // Returns the error number. With a non-null `textOut` and a message present,
  // hands the message over as a strdup copy (the caller frees it) and forgets it.
  int ZVerrno(char** textOut);

  // Points of variation, always called through the object.
  virtual int processUrl(const char* url, const char* body, unsigned bodyLen, const char* localPath,
                         int statusOnly, const char* prefix);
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
  // request with 113. A null `fn` (the initial setting) reports nothing.
  void setProgressCallback(ZVprogressFn fn, void* context) {
    progressFn = fn;
    progressContext = context;
  }

 protected:
  // Operation frame shared by init and every site operation.
  // Clears the error number and the reply.
  void startOperation();
  // Formats "http://<host>/cgi-bin/zelvion.cgi<suffix>" from serverHost and
  // cgiSuffix into urlBuffer. A URL that does not fit fails with 206 (-1).
  int formatSiteUrl();
  // The same for "http://<host>/cgi-bin/zvdbf.cgi<suffix>"; a null suffix adds nothing.
  int formatDatabaseUrl(const char* host, const char* suffix);
  // Appends "&usr=" and userName when a user name is stored.
  void appendUserKey(OkStr& body) const;
  // processUrl on urlBuffer with the whole counted body, status-only flag 0.
  int sendCommand(const OkStr& body, const char* localPath = nullptr, const char* prefix = nullptr);

  // The wait shared by asynchMode and its blocking variant: polls the
  // transport's descriptors, each select waiting at most `pollMicros`.
  int waitOnTransport(long pollMicros);

  // Records the error number and gives the failure result: `return fail(206);`.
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
  static constexpr unsigned urlBufferSize = 1024;

  void pauseAfterChunk();
  void reportProgress(ZVtransfer direction, unsigned long long done, unsigned long long total) {
    if (progressFn != nullptr) progressFn(progressContext, direction, done, total);
  }

  long pauseTicks;
  unsigned pausesTaken;
  ZVprogressFn progressFn;
  void* progressContext;
  // Thread running processUrl; a default id while no request runs.
  std::atomic<std::thread::id> requestThread;
};

#endif

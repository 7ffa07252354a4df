// ZVclient: construction, destruction and the connection settings.
#include "client/ZVclient.h"

#include <cstdlib>
#include <cstring>

#include "client/engine/ZVconnection.h"
#include "transport/Hyt.h"

ZVclient::ZVclient()
    : transport(nullptr),
      siteName(nullptr),
      serverHost(nullptr),
      cgiSuffix(nullptr),
      workDir(nullptr),
      authHeader(nullptr),
      baseUrl(nullptr),
      userName(nullptr),
      initLine2(nullptr),
      initLine3(nullptr),
      homePages(nullptr),
      urlBuffer(nullptr),
      httpStatus(0),
      errorText(nullptr),
      errorNumber(0),
      cancelled(0),
      initLine1(0),
      baseVersion(nullptr),
      checkedOut(nullptr),
      replyVersion(nullptr),
      pauseTicks(defaultPause),
      progressFn(nullptr),
      progressContext(nullptr),
      replyLimit(defaultReplyLimit),
      fileReplyLimit(0),
      inactivitySeconds(0),
      secure(false),
      pausesTaken(0),
      connection(nullptr),
      running(nullptr),
      operationDepth(0),
      wakeRead(-1),
      wakeWrite(-1),
      requestThread(std::thread::id()) {
  urlBuffer = new char[urlBufferSize];
  urlBuffer[0] = '\0';
  HytVaInit(HytInitAgent, "ZVclient", HytInitEnd);
  transport = new Hyt();
  connection = new ZVhytConnection(transport);
  openWakePipe();
}

ZVclient::~ZVclient() {
  char* texts[] = {siteName,  serverHost, baseUrl,   workDir,     errorText,  cgiSuffix,   userName,
                   initLine2, initLine3,  homePages, baseVersion, checkedOut, replyVersion};
  for (char* text : texts) std::free(text);
  delete[] authHeader;
  delete[] urlBuffer;
  delete connection;
  HytEnd();
  delete transport;
  closeWakePipe();
}

void ZVclient::replaceText(char*& field, const char* text) {
  std::free(field);
  field = text != nullptr ? strdup(text) : nullptr;
}

// Cuts the one trailing "/" that a stored host or directory may carry.
static void cutTrailingSlash(char* text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '/') text[n - 1] = '\0';
}

int ZVclient::set(const char* server, const char* suffix, const char* user, const char* directory,
                  const char* authUser, const char* authPassword) {
  if (isGiven(server)) {
    replaceText(serverHost, server);
    cutTrailingSlash(serverHost);
  }
  if (isGiven(directory)) {
    replaceText(workDir, directory);
    cutTrailingSlash(workDir);
  }
  replaceText(cgiSuffix, isGiven(suffix) ? suffix : "/");
  if (isGiven(user)) replaceText(userName, user);
  setAuth(authUser, authPassword);
  return 0;
}

int ZVclient::setAuth(const char* user, const char* password) {
  if (!isGiven(user) || !isGiven(password)) return 0;
  delete[] authHeader;
  authHeader = HytBasicAuth(user, password);
  return 0;
}

void ZVclient::setSiteBaseUrl(const char* url) { replaceText(baseUrl, isGiven(url) ? url : nullptr); }

const char* ZVclient::transportFailure() const { return transport->failureText(); }

void ZVclient::setSecure(bool on) { secure = on; }

void ZVclient::setCaFile(const char* path) { transport->setCaFile(path); }

#include "server/front/ScriptFronts.h"

#include <fcgiapp.h>

#include <cstdlib>

#include "server/base/DescriptorIo.h"
#include "server/front/SiteServer.h"

bool startedAsFastCgi() { return FCGX_IsCGI() == 0; }

int runCgi(const std::string& program) {
  SiteServer server(program);
  unsigned long long length = 0;
  std::string text;
  ScriptReply refusal;
  if (!SiteServer::readable(getenv("CONTENT_LENGTH"), length, refusal)) {
    text = SiteServer::cgiText(refusal);
  } else {
    std::string body(static_cast<size_t>(length), '\0');
    bool failed = false;
    body.resize(readFully(0, &body[0], body.size(), failed));
    text = server.respond([](const char* name) { return static_cast<const char*>(getenv(name)); },
                          body.data(), body.size());
  }
  return writeAll(1, text) ? 0 : 1;
}

int runFastCgi(const std::string& program) {
  if (FCGX_Init() != 0) return 1;
  SiteServer server(program);
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  std::string body;
  while (FCGX_Accept_r(&request) >= 0) {
    unsigned long long length = 0;
    std::string text;
    ScriptReply refusal;
    if (!SiteServer::readable(FCGX_GetParam("CONTENT_LENGTH", request.envp), length, refusal)) {
      text = SiteServer::cgiText(refusal);
    } else {
      body.assign(static_cast<size_t>(length), '\0');
      size_t done = 0;
      while (done < body.size()) {
        int n = FCGX_GetStr(&body[done], static_cast<int>(body.size() - done), request.in);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      body.resize(done);
      text = server.respond(
          [&](const char* name) {
            return static_cast<const char*>(FCGX_GetParam(name, request.envp));
          },
          body.data(), body.size());
    }
    FCGX_PutStr(text.data(), static_cast<int>(text.size()), request.out);
    FCGX_Finish_r(&request);
    // A 10 MB check-in should not stay resident between requests.
    std::string().swap(body);
  }
  FCGX_Free(&request, 1);
  return 0;
}

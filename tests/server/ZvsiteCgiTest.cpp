// zvsite as the CGI program a web server starts: one request's environment
// and body in, the CGI reply out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "server/Site.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

const std::string zero(1, '\0');

// Runs zelvion.cgi on site `siteDir` with CONTENT_LENGTH `length` and `body`
// on its standard input (small enough for a pipe); its standard output.
std::string runCgi(const std::string& siteDir, const std::string& length, const std::string& body) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return "";
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return "";
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    ZvsiteServer::becomeCgi(siteDir, length);
  }
  close(in[0]);
  close(out[1]);
  if (write(in[1], body.data(), body.size()) != static_cast<ssize_t>(body.size()))
    ADD_FAILURE() << "the body did not fit the pipe";
  close(in[1]);
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

}  // namespace

TEST(ZvsiteCgi, ABodyCutShortIsRefusedNotCheckedIn) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  std::string whole =
      "cmd=put&url=/index.html&usr=u1&msg=cut&content=<p>all of it</p>" + zero + "\r\n";
  std::string cut = whole.substr(0, whole.find("</p>"));
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), cut),
            "ZV_ERROR:400:the request body ended after " + std::to_string(cut.size()) + " of its " +
                std::to_string(whole.size()) + " bytes\r\n");
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  EXPECT_EQ(runCgi(dir, std::to_string(log.size()), log).substr(0, 4), "1.1\t");
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), whole), "1.2\n");
}

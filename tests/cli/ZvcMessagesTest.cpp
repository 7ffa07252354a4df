#include <gtest/gtest.h>

#include <string>

#include "cli/ZvcMessages.h"
#include "client/ZVerrors.h"

namespace {

TEST(ZvcMessages, EveryFailureInWordsWithItsNumber) {
  struct Case {
    ZvcFailure failure;
    const char* expected;
  } cases[] = {
      {{423, "locked by u2 since 2026-12-13 10:02", 200, ""},
       "the server refused it: locked by u2 since 2026-12-13 10:02 (error 423)"},
      {{404, "", 200, ""}, "the server refused it (error 404)"},
      {{0, "", 200, ""}, "the server refused it without giving a number or a reason"},
      {{0, "no access", 200, ""}, "the server refused it: no access (error 0)"},
      {{ZVerrArgument, "", 0, ""}, "a required argument is missing or cannot be used (error 206)"},
      {{ZVerrWorkArea, "", 0, ""},
       "the local directory for the document could not be created (error 102)"},
      {{ZVerrHttpStatus, "", 401, ""},
       "the web server answered with an HTTP error status: HTTP status 401 (Unauthorized) "
       "(error 108)"},
      {{ZVerrHttpStatus, "", 418, ""},
       "the web server answered with an HTTP error status: HTTP status 418 (error 108)"},
      {{ZVerrConnect, "", 109, "connect to 127.0.0.1:1: Connection refused"},
       "the connection to the server could not be opened: connect to 127.0.0.1:1: Connection "
       "refused (error 109)"},
      {{ZVerrWait, "", 0, ""}, "waiting for the server failed (error 110)"},
      {{ZVerrReply, "", 200, "connection closed in the reply body"},
       "the reply could not be read: connection closed in the reply body (error 111)"},
      {{ZVerrReply, "", 200, ""},
       "the reply could not be read, or a local file could not be read (error 111)"},
      {{ZVerrReply, "reply larger than the limit of 10 bytes", 200, ""},
       "the reply is larger than zvc takes (--max-size): reply larger than the limit of 10 "
       "bytes (error 111)"},
      {{ZVerrSend, "", 112, ""},
       "the request could not be sent, or the local file could not be written (error 112)"},
      // A refused connection shows while the request goes out.
      {{ZVerrSend, "", 112, "connect to 127.0.0.1:1: Connection refused"},
       "the connection to the server could not be opened: connect to 127.0.0.1:1: Connection "
       "refused (error 112)"},
      {{ZVerrSend, "", 112, "send to 127.0.0.1:8080: Broken pipe"},
       "the request could not be sent: send to 127.0.0.1:8080: Broken pipe (error 112)"},
      {{ZVerrCancelled, "", 0, ""}, "the request was cancelled (error 113)"},
      {{ZVerrTransport, "no answer from the server for 60 s while connecting", 114, "x"},
       "the connection failed: no answer from the server for 60 s while connecting (error 114)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.number);
    EXPECT_EQ(describeFailure(c.failure), c.expected);
  }
}

TEST(ZvcMessages, PeerTextCannotDriveTheTerminal) {
  ZvcFailure failure{500, "bad\x1b]0;owned\x07 \r\nnews\x7f\tend", 200, ""};
  EXPECT_EQ(describeFailure(failure),
            "the server refused it: bad?]0;owned? ??news?\tend (error 500)");

  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      // UTF-8 text stays as it is.
      {"M\xc3\xbcller \xe2\x80\x94 \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "M\xc3\xbcller \xe2\x80\x94 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      // C1 controls: CSI as one byte (an 8-bit terminal's escape) and as UTF-8.
      {"a\x9b"
       "2Jb",
       "a?2Jb"},
      {"a\xc2\x9b"
       "2Jb",
       "a??2Jb"},
      {"a\xc2\x85"
       "b",
       "a??b"},
      // Not UTF-8: overlong, surrogate, beyond U+10FFFF, cut short.
      {"\xc0\xafx", "??x"},
      {"\xed\xa0\x80x", "???x"},
      {"\xf4\x90\x80\x80x", "????x"},
      {"x\xe2\x80", "x??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

TEST(ZvcMessages, AHugeServerMessageIsCutShort) {
  std::string huge = std::string(zvcLongestPeerText, 'A') + std::string(4999, 'B');
  ZvcFailure failure{500, huge, 200, ""};
  EXPECT_EQ(describeFailure(failure),
            "the server refused it: " + std::string(zvcLongestPeerText, 'A') +
                "... (4999 more bytes) (error 500)");
  ZvcFailure exact{500, std::string(zvcLongestPeerText, 'A'), 200, ""};
  EXPECT_EQ(describeFailure(exact),
            "the server refused it: " + std::string(zvcLongestPeerText, 'A') + " (error 500)");
}

}  // namespace

/*
 * Checks HytUrl's parsing against tables: the pieces it gives for each accepted http and https
 * URL, and the exact reason text for each refused one.
 */
#include <gtest/gtest.h>

#include "transport/HytUrl.h"

TEST(HytUrl, TakesUrlsApart) {
  const struct {
    const char* url;
    const char* host;
    int port;
    bool literal;
    const char* hostField;
    const char* target;
    bool secure;
  } cases[] = {
      {"http://example.org/cgi-bin/zelvion.cgi?a=b", "example.org", 80, false, "example.org",
       "/cgi-bin/zelvion.cgi?a=b", false},
      {"HTTP://Example.org:8080", "Example.org", 8080, false, "Example.org:8080", "/", false},
      {"http://127.0.0.1:80/x", "127.0.0.1", 80, true, "127.0.0.1", "/x", false},
      {"http://127.0.0.1:/x", "127.0.0.1", 80, true, "127.0.0.1", "/x", false},
      {"http://10.0.0.1?q", "10.0.0.1", 80, true, "10.0.0.1", "/?q", false},
      {"http://[::1]:8080/a#frag", "::1", 8080, true, "[::1]:8080", "/a", false},
      {"http://[2001:db8::7]/", "2001:db8::7", 80, true, "[2001:db8::7]", "/", false},
      {"http://my_host-1.local/%20x", "my_host-1.local", 80, false, "my_host-1.local", "/%20x",
       false},
      {"https://example.org/cgi-bin/zelvion.cgi", "example.org", 443, false, "example.org",
       "/cgi-bin/zelvion.cgi", true},
      {"HTTPS://127.0.0.1:8443", "127.0.0.1", 8443, true, "127.0.0.1:8443", "/", true},
      {"https://[::1]:80/", "::1", 80, true, "[::1]:80", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HytUrl url;
    ASSERT_TRUE(url.parse(c.url)) << url.reason();
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.isLiteral(), c.literal);
    EXPECT_EQ(url.hostField(), c.hostField);
    EXPECT_EQ(url.target(), c.target);
    EXPECT_EQ(url.secure(), c.secure);
  }
}

// Each reason is compared as an exact string, so rewording a message in HytUrl breaks these rows.
// A null URL is a row of its own and is traced as "(null)".
TEST(HytUrl, RefusesWhatWouldChangeTheRequest) {
  const struct {
    const char* url;
    const char* reason;
  } cases[] = {
      {nullptr, "none given"},
      {"http://h/a b", "holds a space or a control character"},
      {"http://h/a\r\nX-Evil: 1", "holds a space or a control character"},
      {"http://h/a\tb", "holds a space or a control character"},
      {"http://h/a\x7f", "holds a space or a control character"},
      {"ftp://h/", "does not start with http:// or https://"},
      {"h/x", "does not start with http:// or https://"},
      {"https:/h/x", "does not start with http:// or https://"},
      {"http://user:pw@h/", "holds user information"},
      {"http:///x", "bad host"},
      {"http://h:1:2/", "bad port"},
      {"http://h\xc3\xa9/", "bad host"},
      {"http://h;x/", "bad host"},
      {"http://h:0/", "bad port"},
      {"http://h:65536/", "bad port"},
      {"http://h:123456/", "bad port"},
      {"http://h:8a/", "bad port"},
      {"http://[::1/", "bad IPv6 literal"},
      {"http://[zz::1]/", "bad IPv6 literal"},
      {"http://[::1]x/", "bad host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url ? c.url : "(null)");
    HytUrl url;
    EXPECT_FALSE(url.parse(c.url));
    EXPECT_STREQ(url.reason(), c.reason);
  }
}

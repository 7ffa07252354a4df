// A site made fresh for each test in a scratch folder, its commands run
// straight from request bodies at a moment the test sets (context.now, from
// `start`), as the server's fronts would run them.
#ifndef ZV_TESTS_SERVER_SITEFIXTURE_H
#define ZV_TESTS_SERVER_SITEFIXTURE_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "server/commands/SiteCommands.h"
#include "tests/support/TempDir.h"

class SiteFixture : public ::testing::Test {
 protected:
  static constexpr time_t start = 1800000000;
  // The NUL that ends a put's content on the wire.
  static inline const std::string zero{std::string(1, '\0')};

  explicit SiteFixture(const char* prefix) : tmp(prefix) {}

  void SetUp() override {
    ASSERT_TRUE(tmp.made());
    std::string why;
    ASSERT_TRUE(Site::create(tmp.file("site"), "demo", "zvsite", why)) << why;
    ASSERT_TRUE(site.open(tmp.file("site"), why)) << why;
    context.hosts = {"127.0.0.1:8080"};
    context.now = start;
  }

  ScriptReply runReply(const std::string& body, Script script) {
    WireRequest request;
    request.parse(body.data(), body.size());
    context.script = script;
    if (store != nullptr) return SiteCommands(*store, context).run(request);
    return SiteCommands(site, context).run(request);
  }

  TempDir tmp;
  Site site;
  // Another store the commands run on instead of `site`, when set.
  SiteStore* store = nullptr;
  RequestContext context;
};

#endif

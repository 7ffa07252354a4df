#include "cli/commands/ZvcSetupCommands.h"

#include "cli/ZvcMessages.h"
#include "cli/ZvcPaths.h"
#include "cli/ZvcSession.h"
#include "cli/ZvcSettings.h"
#include "cli/commands/ZvcOptions.h"

void initOptions(CLI::App& sub, ZvcInitArgs& args) {
  positional(sub.add_option("SITE", args.site, "Site name"))->required();
  positional(sub.add_option("SERVER", args.server, "Site server as host[:port]"))->required();
}

void runInit(ZvcSession& session, const ZvcInitArgs& args) {
  const ZvcContext& context = session.context();
  ZVclient& client = session.client();
  ZvcSettings settings = context.settings;
  settings.site = args.site;
  settings.server = session.server();
  std::string what = "cannot start work with site " + settings.site + " on " + settings.server;
  // Nothing is made, not even the work directory, before the server has
  // answered as a site server: a mistyped address leaves no trace.
  bool done = session.perform(what, "init", [&] {
    return client.init(settings.site.c_str(), settings.server.c_str(), settings.suffix.c_str(),
                       orNull(settings.user), context.workDir.c_str(), nullptr, nullptr);
  });
  if (!done) return;
  // A server that ends its lines with CR LF leaves the CR on the value.
  settings.baseUrl = trimmed(client.siteBaseUrl());
  // Any web server answers a POST somehow; only a site server's answer
  // begins with the site's address, which check-outs put in their marker.
  if (!isWebAddress(settings.baseUrl)) {
    const OkStr& reply = client.replyBody();
    std::string answer(reply, reply.length());
    return session.failed(what,
                          "the answer is not a site server's: it should begin with the site's "
                          "base URL (http://...), but begins with \"" +
                              printableExcerpt(answer.substr(0, answer.find('\n'))) + "\"");
  }
  std::string error;
  if (!writeSettingsFile(context.workDir, settings, error)) return session.failed(what, error);
  session.note("work directory " + context.workDir + " is set up for site " + settings.site +
               " on " + settings.server + " (base URL " + printable(settings.baseUrl) + ")");
}

void initdbOptions(CLI::App& sub, ZvcInitdbArgs& args) {
  positional(
      sub.add_option("SVR", args.svr, "Site name for the database (default: the site setting)"));
  sub.add_option("--vcs", args.vcs, "Version control on (1) or off (0); default 1")
      ->type_name("0|1")
      ->check(anyInt());
  sub.add_option("--mode", args.mode, "Database mode (default 0)")->type_name("N")->check(anyInt());
  sub.add_option("--log", args.logSetting, "Log setting")->type_name("TEXT");
  sub.add_option("--dirskip", args.dirskip, "Folders the site tree leaves out")
      ->type_name("FOLDERS");
  sub.add_option("--homepages", args.homepages, "Home pages separated by \";\"")->type_name("LIST");
  sub.add_option("--email", args.email, "Contact address")->type_name("ADDRESS");
}

void runInitdb(ZvcSession& session, const ZvcInitdbArgs& args) {
  const ZvcSettings& s = session.context().settings;
  std::string svr = args.svr.empty() ? s.site : args.svr;
  if (session.perform("cannot set up the site database on " + s.server, "initdb", [&] {
        return session.client().initDB(orNull(svr), s.server.c_str(), s.suffix.c_str(), args.vcs,
                                       orNull(args.logSetting), orNull(args.dirskip),
                                       orNull(args.homepages), orNull(s.user), orNull(args.email),
                                       args.mode);
      }))
    session.printReply();
}

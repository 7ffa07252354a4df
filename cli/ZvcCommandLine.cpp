#include "cli/ZvcCommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>

#include "cli/ZvcMessages.h"

#ifndef ZVC_VERSION
#error "ZVC_VERSION must name the project's version"
#endif

namespace {

const char* const description =
    "zvc works on a web site that a zvsite server manages: check documents out and\n"
    "in, lock them, move them, validate them, and read the site tree, logs and diffs.\n"
    "Documents are named by their path on the site (/docs/index.html).";

const char* const footer =
    "Settings: `zvc init` writes .zvc in the work directory; later commands find it\n"
    "from the current directory upward. The environment (ZV_SERVER, ZV_SUFFIX,\n"
    "ZV_USER, ZV_SITE, ZV_DIR, ZV_TIMEOUT, ZV_CREDENTIALS) overrides it, options\n"
    "override both.\n"
    "Password: --credentials FILE, else ZV_PASSWORD, else ZV_CREDENTIALS, else a\n"
    "prompt when the server asks for one and stdin is a terminal.\n"
    "Exit codes: 0 done, 1 the operation failed, 2 usage error, 130 interrupted.\n"
    "Run `zvc COMMAND --help` for a command's arguments and options.";

// A size as typed ("512", "10M", "2GiB", units of 1024 in any case) replaced
// by its number of bytes; "" when it is one, otherwise why not.
std::string toBytes(std::string& typed) {
  struct Unit {
    const char* spelling;
    unsigned shift;
  };
  const Unit units[] = {{"", 0},    {"b", 0},    {"k", 10}, {"kb", 10}, {"kib", 10}, {"m", 20},
                        {"mb", 20}, {"mib", 20}, {"g", 30}, {"gb", 30}, {"gib", 30}};
  size_t digits = std::min(typed.find_first_not_of("0123456789"), typed.size());
  std::string unit = typed.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Unit* found = nullptr;
  for (const Unit& u : units) {
    if (unit == u.spelling) found = &u;
  }
  // Twenty digits overflow; fewer may still, which the shift check catches.
  if (found == nullptr || digits == 0 || digits >= 20)
    return "'" + typed + "' is not a size: give bytes, or a number with K, M or G";
  unsigned long long count = std::stoull(typed.substr(0, digits));
  if (count > std::numeric_limits<unsigned long long>::max() >> found->shift)
    return "'" + typed + "' is too large";
  typed = std::to_string(count << found->shift);
  return "";
}

// Options that every command takes. Their values land in `flags` after parsing.
class GlobalOptions {
 public:
  void add(CLI::App& app, ZvcFlags& flags) {
    app.option_defaults()->group("Global options");
    for (Text& t : texts) {
      t.option = app.add_option(t.name, t.value, t.help)->type_name(t.type);
    }
    timeoutOption = app.add_option("--timeout", timeout,
                                   "Seconds without a byte moving before a request gives up "
                                   "(default 60, 0 for none)")
                        ->type_name("SECONDS")
                        ->check(CLI::Range(0u, zvcMaxTimeout).description(""));
    maxSizeOption = app.add_option("--max-size", maxSize,
                                   "Largest reply to take, e.g. 10M or 2G (default 256M, 0 for "
                                   "no limit); a larger one fails and leaves the local file as "
                                   "it was")
                        ->type_name("SIZE")
                        ->transform(CLI::Validator(toBytes, ""));
    app.add_flag("--pace", flags.pace,
                 "Keep the library's pause of a fifth of a second per 8 KiB above 20 KiB "
                 "(zvc turns it off by default)");
    app.add_flag("-q,--quiet", flags.quiet, "No progress bar and no notes on the terminal");
    app.option_defaults()->group("Options");
  }

  void collect(ZvcFlags& flags) const {
    for (const Text& t : texts) {
      if (t.option->count() > 0) flags.*t.field = t.value;
    }
    if (timeoutOption->count() > 0) flags.timeout = timeout;
    if (maxSizeOption->count() > 0) flags.maxSize = maxSize;
  }

 private:
  struct Text {
    const char* name;
    const char* type;
    const char* help;
    std::optional<std::string> ZvcFlags::*field;
    std::string value;
    CLI::Option* option;
  };
  Text texts[6] = {
      {"--server", "HOST[:PORT]", "Site server", &ZvcFlags::server, "", nullptr},
      {"--suffix", "SUFFIX", "CGI suffix that names the site (default /)", &ZvcFlags::suffix, "",
       nullptr},
      {"--user", "NAME", "User name sent with every command", &ZvcFlags::user, "", nullptr},
      {"--site", "NAME", "Site name", &ZvcFlags::site, "", nullptr},
      {"--dir", "DIR",
       "Work directory (default: the nearest directory upward holding .zvc, else the current "
       "one)",
       &ZvcFlags::dir, "", nullptr},
      {"--credentials", "FILE", "File whose first line is the password; only its owner may read it",
       &ZvcFlags::credentials, "", nullptr},
  };
  unsigned timeout = 0;
  CLI::Option* timeoutOption = nullptr;
  std::uint64_t maxSize = 0;
  CLI::Option* maxSizeOption = nullptr;
};

// Which command each subcommand stands for, and the positionals that name a
// command's one document.
struct CommandTable {
  std::vector<std::pair<const CLI::App*, ZvcCommand>> commands;
  std::vector<const CLI::Option*> singles;

  void single(CLI::Option* option) { singles.push_back(option); }
};

CLI::App* command(CLI::App& app, const char* name, const char* what, CommandTable& table,
                  ZvcCommand which) {
  CLI::App* sub = app.add_subcommand(name, what);
  table.commands.emplace_back(sub, which);
  return sub;
}

// The deepest subcommand given ("state set" rather than "state").
ZvcCommand chosenCommand(const CLI::App& app, const CommandTable& table) {
  ZvcCommand which = ZvcCommand::tree;
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    for (const auto& entry : table.commands) {
      if (entry.first == at) which = entry.second;
    }
  }
  return which;
}

void addDocuments(CLI::App* sub, ZvcInvocation& invocation, const char* what) {
  sub->add_option("DOC", invocation.documents, what)->required();
}

void addMessage(CLI::App* sub, ZvcInvocation& invocation) {
  sub->add_option("-m,--message", invocation.message, "Log message");
}

void defineCommands(CLI::App& app, ZvcInvocation& inv, CommandTable& table) {
  CLI::App* init = command(app, "init",
                           "Start work with a site: ask the server for its settings and "
                           "write them to .zvc in the work directory",
                           table, ZvcCommand::init);
  init->add_option("SITE", inv.site, "Site name")->required();
  init->add_option("SERVER", inv.server, "Site server as host[:port]")->required();
  init->footer(
      "The work directory is --dir, else the current directory. --suffix and --user are "
      "stored too.\nExample: zvc init demo 127.0.0.1:8080 --user alice");

  CLI::App* get =
      command(app, "get", "Check documents out into the work directory", table, ZvcCommand::get);
  addDocuments(get, inv, "Documents, e.g. /docs/index.html");
  get->add_flag("--lock", inv.lock, "Lock the documents for the user");
  get->add_option("--version", inv.version, "Version to check out (default: the newest)");
  addMessage(get, inv);
  get->add_flag("--deps", inv.deps, "Also check out the files the documents depend on");
  get->add_option("-o,--output", inv.output, "Local file (one document only)");
  get->footer("Example: zvc get --lock /docs/index.html");

  CLI::App* put = command(app, "put", "Check a document in", table, ZvcCommand::put);
  table.single(put->add_option("DOC", inv.document, "Document on the site")->required());
  put->add_option("FILE", inv.file,
                  "Local file (default: the checked-out copy under the work directory)");
  addMessage(put, inv);
  put->footer("Example: zvc put -m 'new title' /docs/index.html");

  CLI::App* lock = command(app, "lock", "Lock documents for the user", table, ZvcCommand::lock);
  addDocuments(lock, inv, "Documents to lock");
  lock->add_flag("--steal", inv.steal, "Break another user's lock and take it in one step");
  command(app, "unlock", "Release the user's locks", table, ZvcCommand::unlock)
      ->add_option("DOC", inv.documents, "Documents to unlock")
      ->required();
  command(app, "breaklock", "Break the locks on documents, whoever holds them", table,
          ZvcCommand::breaklock)
      ->add_option("DOC", inv.documents, "Documents whose lock to break")
      ->required();

  CLI::App* rm = command(app, "rm", "Remove documents from the site", table, ZvcCommand::rm);
  addDocuments(rm, inv, "Documents to remove");
  rm->add_flag("--all", inv.all, "Remove the dependents no other document uses too");

  struct Move {
    const char* name;
    const char* what;
    ZvcCommand which;
  } moves[] = {
      {"mv", "Move a document to a new path", ZvcCommand::mv},
      {"cp", "Copy a document to a new path", ZvcCommand::cp},
      {"rename", "Rename a document", ZvcCommand::rename},
  };
  for (const Move& m : moves) {
    CLI::App* sub = command(app, m.name, m.what, table, m.which);
    table.single(sub->add_option("DOC", inv.document, "Document")->required());
    sub->add_option("NEWDOC", inv.newName, "Its new path")->required();
  }

  CLI::App* validate = command(app, "validate", "Ask the server to validate a document", table,
                               ZvcCommand::validate);
  table.single(validate->add_option("DOC", inv.document, "Document")->required());
  validate->add_option(
      "--kind", inv.kind,
      "Kind of validation, passed to the server (zvsite: 1 HTML, 2 links, 3 both; default 1)");
  validate->add_option("--file", inv.file, "Validate this local file instead of the site's copy");

  CLI::App* tree = command(app, "tree", "Print the site tree", table, ZvcCommand::tree);
  table.single(
      tree->add_option("PATH", inv.document, "Folder or document (default: the whole site)"));
  CLI::App* htree = command(app, "htree", "Print the hyperlink tree", table, ZvcCommand::htree);
  table.single(
      htree->add_option("PATH", inv.document, "Document to start from (default: the home pages)"));

  table.single(command(app, "log", "Print a document's versions", table, ZvcCommand::log)
                   ->add_option("DOC", inv.document, "Document")
                   ->required());
  CLI::App* diff = command(app, "diff", "Print the changes from a version to the newest", table,
                           ZvcCommand::diff);
  table.single(diff->add_option("DOC", inv.document, "Document")->required());
  diff->add_option("VERSION", inv.version, "Version to compare with, e.g. 1.1")->required();

  CLI::App* meta =
      command(app, "meta", "Print a metadata field of a document", table, ZvcCommand::meta);
  table.single(meta->add_option("DOC", inv.document, "Document")->required());
  meta->add_option("FIELD", inv.field, "Field number, e.g. 310 for the dependents")->required();

  // The state is the server's to define; the flag of each request is passed through.
  const auto shortRange =
      CLI::Range(std::numeric_limits<short>::min(), std::numeric_limits<short>::max())
          .description("");
  CLI::App* state = command(app, "state", "Print the site's state, or update it (default: print)",
                            table, ZvcCommand::stateGet);
  state->require_subcommand(0, 1);
  command(*state, "get", "Print the site's state", table, ZvcCommand::stateGet)
      ->add_option("FLAG", inv.state,
                   "Sent as bupdatestate (default 0; zvsite: 1 brings the state up to date first)")
      ->check(shortRange);
  CLI::App* set =
      command(*state, "set", "Update the site's state and print it", table, ZvcCommand::stateSet);
  set->alias("update");
  set->add_option("FLAG", inv.state, "Sent as bgettree (default 0; zvsite: 1 adds the site tree)")
      ->check(shortRange);

  CLI::App* initdb = command(app, "initdb", "Set up or update the site database on the server",
                             table, ZvcCommand::initdb);
  initdb->add_option("SVR", inv.svr, "Site name for the database (default: the site setting)");
  initdb->add_option("--vcs", inv.vcs, "Version control on (1) or off (0); default 1");
  initdb->add_option("--mode", inv.mode, "Database mode (default 0)");
  initdb->add_option("--log", inv.logSetting, "Log setting");
  initdb->add_option("--dirskip", inv.dirskip, "Folders the site tree leaves out");
  initdb->add_option("--homepages", inv.homepages, "Home pages separated by \";\"");
  initdb->add_option("--email", inv.email, "Contact address");
}

// Checks CLI11 cannot express; "" when the invocation is usable.
std::string usageProblem(const ZvcInvocation& inv) {
  if (inv.command == ZvcCommand::get && !inv.output.empty() && inv.documents.size() > 1)
    return "-o names one local file, but " + std::to_string(inv.documents.size()) +
           " documents were given";
  if (inv.command == ZvcCommand::diff && inv.version.empty()) return "VERSION is empty";
  for (const std::string& doc : inv.documents) {
    if (doc.empty()) return "a document name is empty";
  }
  return "";
}

// "state set", or "" before a command was recognised.
std::string commandName(const CLI::App& app) {
  std::string name;
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    name += (name.empty() ? "" : " ") + at->get_name();
  }
  return name;
}

ZvcParsed usageError(const CLI::App& app, const std::string& what) {
  ZvcParsed parsed;
  parsed.exitCode = zvcExitUsage;
  std::string name = commandName(app);
  std::string where = name.empty() ? "" : name + ": ";
  std::string help = name.empty() ? "zvc --help" : "zvc " + name + " --help";
  parsed.err = "zvc: " + where + what + "\nRun '" + help + "' for the arguments and options.\n";
  return parsed;
}

}  // namespace

std::string zvcVersionText() { return std::string("zvc ") + ZVC_VERSION + " (libzvclient.so.1)"; }

ZvcParsed parseCommandLine(int argc, const char* const* argv) {
  ZvcParsed parsed;
  CLI::App app(description, "zvc");
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("--version", zvcVersionText(), "Print zvc's version and exit");
  app.footer(footer);
  GlobalOptions globals;
  globals.add(app, parsed.invocation.flags);
  CommandTable table;
  defineCommands(app, parsed.invocation, table);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::ostringstream out, err;
    parsed.exitCode = app.exit(e, out, err);
    parsed.out = out.str();
    // CLI11 ends the help with the footer's last line, without its line end.
    if (!parsed.out.empty() && parsed.out.back() != '\n') parsed.out += '\n';
    return parsed;
  } catch (const CLI::CallForVersion& e) {
    parsed.out = std::string(e.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    // A mistyped command leaves CLI11 saying only that a command is missing.
    std::vector<std::string> unknown = app.remaining();
    if (commandName(app).empty() && !unknown.empty() && unknown.front()[0] != '-')
      return usageError(app, "'" + unknown.front() + "' is not a zvc command");
    if (commandName(app).empty() && unknown.empty())
      return usageError(app, "a command is required");
    return usageError(app, e.what());
  }
  globals.collect(parsed.invocation.flags);
  ZvcInvocation& invocation = parsed.invocation;
  invocation.command = chosenCommand(app, table);
  for (const CLI::Option* single : table.singles) {
    if (single->count() > 0) invocation.documents.push_back(invocation.document);
  }
  std::string problem = usageProblem(parsed.invocation);
  if (!problem.empty()) return usageError(app, problem);
  parsed.run = true;
  return parsed;
}

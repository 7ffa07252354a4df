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

// Every command's help ends with its examples and this, since CLI11 shows
// only the command's own options.
const char* const commandFooter =
    "Options every command takes, before or after its name: --server, --suffix, --user,\n"
    "--site, --dir, --credentials, --timeout, --max-size, --pace, -q (see `zvc --help`).";

CLI::App* command(CLI::App& app, const char* name, const char* what, const char* examples,
                  CommandTable& table, ZvcCommand which) {
  CLI::App* sub = app.add_subcommand(name, what);
  sub->footer(std::string(examples) + "\n\n" + commandFooter);
  table.commands.emplace_back(sub, which);
  return sub;
}

// A positional shows its name only: "DOC ... REQUIRED", not "DOC TEXT ...".
CLI::Option* positional(CLI::Option* option) { return option->type_name(""); }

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
  positional(sub->add_option("DOC", invocation.documents, what))->required();
}

void addMessage(CLI::App* sub, ZvcInvocation& invocation) {
  sub->add_option("-m,--message", invocation.message, "Log message")->type_name("MESSAGE");
}

// The one document of a command (and what it is), recorded as its document.
void addDocument(CLI::App* sub, ZvcInvocation& inv, CommandTable& table, const char* what) {
  table.single(positional(sub->add_option("DOC", inv.document, what))->required());
}

void defineCommands(CLI::App& app, ZvcInvocation& inv, CommandTable& table) {
  CLI::App* init = command(app, "init",
                           "Start work with a site: ask the server for its settings and "
                           "write them to .zvc in the work directory",
                           "The work directory is --dir, else the current directory; --suffix "
                           "and --user are stored\ntoo. A failed init writes nothing.\n"
                           "Example: zvc init demo 127.0.0.1:8080 --user alice",
                           table, ZvcCommand::init);
  positional(init->add_option("SITE", inv.site, "Site name"))->required();
  positional(init->add_option("SERVER", inv.server, "Site server as host[:port]"))->required();

  CLI::App* get = command(app, "get", "Check documents out into the work directory",
                          "Examples: zvc get --lock /docs/index.html\n"
                          "          zvc get --version 1.1 -o old.html /index.html",
                          table, ZvcCommand::get);
  addDocuments(get, inv, "Documents, e.g. /docs/index.html");
  get->add_flag("--lock", inv.lock, "Lock the documents for the user");
  get->add_option("--version", inv.version, "Version to check out, e.g. 1.2 (default: the newest)")
      ->type_name("VERSION");
  addMessage(get, inv);
  get->add_flag("--deps", inv.deps,
                "Also check out the files the documents depend on (images, style sheets)");
  get->add_option("-o,--output", inv.output,
                  "Store the document in FILE instead of the work directory (one document only)")
      ->type_name("FILE");

  CLI::App* put = command(app, "put", "Check a document in",
                          "Examples: zvc put -m 'new title' /docs/index.html\n"
                          "          zvc put /docs/new.html ~/drafts/new.html",
                          table, ZvcCommand::put);
  addDocument(put, inv, table, "Document on the site");
  positional(put->add_option(
      "FILE", inv.file, "Local file (default: the checked-out copy under the work directory)"));
  addMessage(put, inv);

  CLI::App* lock = command(app, "lock", "Lock documents for the user",
                           "Examples: zvc lock /index.html\n          zvc lock --steal /index.html",
                           table, ZvcCommand::lock);
  addDocuments(lock, inv, "Documents to lock");
  lock->add_flag("--steal", inv.steal, "Break another user's lock and take it in one step");
  addDocuments(command(app, "unlock", "Release the user's locks", "Example: zvc unlock /index.html",
                       table, ZvcCommand::unlock),
               inv, "Documents to unlock");
  addDocuments(
      command(app, "breaklock", "Break the locks on documents, whoever holds them",
              "Example: zvc breaklock /docs/a.html /docs/b.html", table, ZvcCommand::breaklock),
      inv, "Documents whose lock to break");

  CLI::App* rm = command(app, "rm", "Remove documents from the site",
                         "Example: zvc rm --all /docs/old.html", table, ZvcCommand::rm);
  addDocuments(rm, inv, "Documents to remove");
  rm->add_flag("--all", inv.all, "Remove the dependents no other document uses too");

  struct Move {
    const char* name;
    const char* what;
    const char* example;
    ZvcCommand which;
  } moves[] = {
      {"mv", "Move a document to a new path", "Example: zvc mv /draft.html /docs/final.html",
       ZvcCommand::mv},
      {"cp", "Copy a document to a new path", "Example: zvc cp /index.html /index-old.html",
       ZvcCommand::cp},
      {"rename", "Rename a document", "Example: zvc rename /docs/a.html /docs/intro.html",
       ZvcCommand::rename},
  };
  for (const Move& m : moves) {
    CLI::App* sub = command(app, m.name, m.what, m.example, table, m.which);
    addDocument(sub, inv, table, "Document");
    positional(sub->add_option("NEWDOC", inv.newName, "Its new path"))->required();
  }

  CLI::App* validate = command(app, "validate", "Ask the server to validate a document",
                               "Examples: zvc validate /index.html\n"
                               "          zvc validate --kind 2 --file index.html /index.html",
                               table, ZvcCommand::validate);
  addDocument(validate, inv, table, "Document");
  validate
      ->add_option("--kind", inv.kind,
                   "Kind of validation, passed to the server (zvsite: 1 HTML, 2 links, 3 both; "
                   "default 1)")
      ->type_name("KIND");
  validate->add_option("--file", inv.file, "Validate this local file instead of the site's copy")
      ->type_name("FILE");

  CLI::App* tree = command(app, "tree", "Print the site tree",
                           "Examples: zvc tree\n          zvc tree /docs", table, ZvcCommand::tree);
  table.single(positional(
      tree->add_option("PATH", inv.document, "Folder or document (default: the whole site)")));
  CLI::App* htree = command(app, "htree", "Print the hyperlink tree",
                            "Example: zvc htree /index.html", table, ZvcCommand::htree);
  table.single(positional(
      htree->add_option("PATH", inv.document, "Document to start from (default: the home pages)")));

  addDocument(command(app, "log", "Print a document's versions", "Example: zvc log /index.html",
                      table, ZvcCommand::log),
              inv, table, "Document");
  CLI::App* diff = command(app, "diff", "Print the changes from a version to the newest",
                           "Example: zvc diff /index.html 1.1", table, ZvcCommand::diff);
  addDocument(diff, inv, table, "Document");
  positional(diff->add_option("VERSION", inv.version, "Version to compare with, e.g. 1.1"))
      ->required();

  CLI::App* meta = command(app, "meta", "Print a metadata field of a document",
                           "Example: zvc meta /index.html 310", table, ZvcCommand::meta);
  addDocument(meta, inv, table, "Document");
  positional(meta->add_option("FIELD", inv.field, "Field number, e.g. 310 for the dependents"))
      ->required();

  // The state is the server's to define; the flag of each request is passed through.
  const auto shortRange =
      CLI::Range(std::numeric_limits<short>::min(), std::numeric_limits<short>::max())
          .description("");
  CLI::App* state =
      command(app, "state", "Print the site's state, or update it (default: print)",
              "Examples: zvc state\n          zvc state set 1", table, ZvcCommand::stateGet);
  state->require_subcommand(0, 1);
  positional(command(*state, "get", "Print the site's state", "Example: zvc state get 1", table,
                     ZvcCommand::stateGet)
                 ->add_option("FLAG", inv.state,
                              "Sent as bupdatestate (default 0; zvsite: 1 brings the state up to "
                              "date first)"))
      ->check(shortRange);
  CLI::App* set = command(*state, "set", "Update the site's state and print it",
                          "Example: zvc state set 1", table, ZvcCommand::stateSet);
  set->alias("update");
  positional(set->add_option("FLAG", inv.state,
                             "Sent as bgettree (default 0; zvsite: 1 adds the site tree)"))
      ->check(shortRange);

  CLI::App* initdb = command(
      app, "initdb", "Set up or update the site database on the server",
      "Example: zvc initdb demo --homepages '/index.html;/home.html' --email web@example.org",
      table, ZvcCommand::initdb);
  positional(
      initdb->add_option("SVR", inv.svr, "Site name for the database (default: the site setting)"));
  initdb->add_option("--vcs", inv.vcs, "Version control on (1) or off (0); default 1")
      ->type_name("0|1");
  initdb->add_option("--mode", inv.mode, "Database mode (default 0)")->type_name("N");
  initdb->add_option("--log", inv.logSetting, "Log setting")->type_name("TEXT");
  initdb->add_option("--dirskip", inv.dirskip, "Folders the site tree leaves out")
      ->type_name("FOLDERS");
  initdb->add_option("--homepages", inv.homepages, "Home pages separated by \";\"")
      ->type_name("LIST");
  initdb->add_option("--email", inv.email, "Contact address")->type_name("ADDRESS");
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

// Edits that turn `a` into `b` (insert, delete, replace, swap two neighbours).
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "'chekout' is not a zvc command", with the nearest command when one is
// close enough to be a slip of the keyboard.
std::string unknownCommand(const CLI::App& app, const std::string& typed) {
  // More edits than this, or than half the word, make another word, not a typo.
  const size_t mostEdits = std::min<size_t>(2, typed.size() / 2);
  // What other version-control tools call these commands.
  const std::pair<const char*, const char*> otherNames[] = {
      {"checkout", "get"}, {"co", "get"},  {"checkin", "put"}, {"ci", "put"},
      {"commit", "put"},   {"ls", "tree"}, {"history", "log"}, {"remove", "rm"},
      {"delete", "rm"},    {"move", "mv"}, {"copy", "cp"},     {"status", "state"},
  };
  std::vector<std::pair<std::string, std::string>> known;
  for (const CLI::App* sub : app.get_subcommands({}))
    known.emplace_back(sub->get_name(), sub->get_name());
  for (const auto& [other, name] : otherNames) known.emplace_back(other, name);
  std::string nearest;
  size_t best = mostEdits + 1;
  for (const auto& [word, name] : known) {
    size_t edits = editDistance(typed, word);
    if (edits < best) {
      best = edits;
      nearest = name;
    }
  }
  std::string text = "'" + typed + "' is not a zvc command";
  if (!nearest.empty()) text += "; did you mean '" + nearest + "'?";
  return text;
}

// CLI11's account of a parse failure in zvc's words where they differ.
std::string parseProblem(const CLI::App& app, const CLI::ParseError& e) {
  std::vector<std::string> unknown = app.remaining();
  bool noCommand = commandName(app).empty();
  // A mistyped command leaves CLI11 saying only that a command is missing.
  if (noCommand && !unknown.empty() && unknown.front()[0] != '-')
    return unknownCommand(app, unknown.front());
  std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
      what.find(" missing") != std::string::npos)
    return what.substr(0, what.find(':')) + " needs a value";
  if (noCommand && unknown.empty()) return "a command is required";
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !unknown.empty()) {
    const std::string& first = unknown.front();
    return first[0] == '-' ? "unknown option " + first : "unexpected argument '" + first + "'";
  }
  return what;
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

  // `zvc help [COMMAND]`, as git takes it, is `zvc [COMMAND] --help`.
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  if (!words.empty() && words.front() == "help") {
    words.erase(words.begin());
    words.push_back("--help");
  }
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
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
    return usageError(app, parseProblem(app, e));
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

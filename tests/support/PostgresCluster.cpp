#include "tests/support/PostgresCluster.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tests/support/CommandOutput.h"

namespace {

// The account PostgreSQL's packages run the server as; the server refuses root.
const char* const serverAccount = "postgres";
// Seconds pg_ctl waits for the server to start or stop.
const char* const pgCtlWaitSeconds = "60";
const int logTailBytes = 2000;

bool hasServerPrograms(const std::string& dir) {
  return !dir.empty() && access((dir + "/initdb").c_str(), X_OK) == 0 &&
         access((dir + "/pg_ctl").c_str(), X_OK) == 0 &&
         access((dir + "/postgres").c_str(), X_OK) == 0;
}

// pg_config's answer first (libpq-dev's names the server of the same version),
// then the newest of Debian's side-by-side installations.
std::string findBinDir() {
  CommandOutput config = runCommand("pg_config --bindir 2>/dev/null");
  std::string dir = config.text.substr(0, config.text.find('\n'));
  if (config.status == 0 && hasServerPrograms(dir)) return dir;
  std::vector<std::string> found;
  glob_t matches{};
  if (glob("/usr/lib/postgresql/*/bin", 0, nullptr, &matches) == 0) {
    for (size_t i = 0; i < matches.gl_pathc; ++i)
      if (hasServerPrograms(matches.gl_pathv[i])) found.push_back(matches.gl_pathv[i]);
  }
  globfree(&matches);
  // Versions compare as numbers: 9.6 is older than 15.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return atof(a.c_str() + strlen("/usr/lib/postgresql/")) <
           atof(b.c_str() + strlen("/usr/lib/postgresql/"));
  });
  return found.empty() ? "" : found.back();
}

std::string localUser() {
  const passwd* me = getpwuid(geteuid());
  return me != nullptr ? me->pw_name : "";
}

std::string tail(const std::string& text) {
  return text.size() > static_cast<size_t>(logTailBytes) ? text.substr(text.size() - logTailBytes)
                                                         : text;
}

std::string percentEncoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

PostgresCluster* sharedCluster = nullptr;
pid_t sharedOwner = 0;

// Only the process that started the cluster stops it: a forked child that
// exits must not take the server and its folder away from its parent.
void stopSharedCluster() {
  if (sharedCluster != nullptr && getpid() == sharedOwner) delete sharedCluster;
}

}  // namespace

PostgresCluster& PostgresCluster::shared() {
  if (sharedCluster == nullptr) {
    sharedCluster = new PostgresCluster();
    sharedOwner = getpid();
    atexit(stopSharedCluster);
  }
  return *sharedCluster;
}

PostgresCluster::PostgresCluster() : binDir(findBinDir()), folder("zv-postgres") {}

PostgresCluster::~PostgresCluster() { stop(); }

std::string PostgresCluster::log() const { return tail(readFile(folder.file("server.log"))); }

std::string PostgresCluster::connectionString(const std::string& database) const {
  return "postgresql:///" + percentEncoded(database) + "?host=" + percentEncoded(folder.path()) +
         "&user=" + percentEncoded(localUser());
}

int PostgresCluster::runAsServerUser(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& output) {
  std::string path = binDir + "/" + program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Looked up before fork: the child of a threaded process may only make system calls.
  const bool asRoot = geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  if (asRoot) {
    const passwd* account = getpwnam(serverAccount);
    if (account == nullptr) return -1;
    uid = account->pw_uid;
    gid = account->pw_gid;
  }
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t child = fork();
  if (child == 0) {
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (asRoot && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // The server account may not be able to enter the test's working folder.
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    // The server outlives this call; it must not hold the test's sockets open.
    close_range(3, ~0U, 0);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out);
  if (devNull >= 0) close(devNull);
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PostgresCluster::initialise(std::string& why) {
  if (made) return true;
  if (!available()) {
    why = "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
    return false;
  }
  if (!folder.made()) {
    why = "cannot make a temporary folder for the cluster";
    return false;
  }
  if (geteuid() == 0) {
    const passwd* account = getpwnam(serverAccount);
    if (account == nullptr || chown(folder.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
      why = "running as root and cannot hand the cluster's folder to the postgres user";
      return false;
    }
  }
  if (!copyOfTemplate(why)) return false;
  // No TCP listener at all: the socket in the private folder is the only way in.
  std::string settings = readFile(folder.file("data/postgresql.conf")) +
                         "\nlisten_addresses = ''\n"
                         "unix_socket_directories = '" +
                         folder.path() +
                         "'\n"
                         "unix_socket_permissions = 0777\n"
                         "shared_buffers = 32MB\n";
  if (!writeFile(folder.file("data/postgresql.conf"), settings)) {
    why = "cannot write the cluster's postgresql.conf";
    return false;
  }
  made = true;
  return true;
}

bool PostgresCluster::copyOfTemplate(std::string& why) {
  // initdb costs most of a cluster's start, and every test process starts
  // one: the first makes a template in the build tree that later ones copy
  // (cp -a keeps the server user's ownership when run as root). Racing
  // makers each rename their own copy; the loser keeps using its own.
  std::string data = folder.file("data");
  std::string templateDir = std::string(ZV_TEST_PG_TEMPLATE) + "-" + std::to_string(geteuid());
  auto quoted = [](const std::string& path) { return "'" + path + "'"; };
  struct stat status;
  if (stat((templateDir + "/PG_VERSION").c_str(), &status) == 0 &&
      runCommand("cp -a " + quoted(templateDir) + " " + quoted(data)).status == 0)
    return true;
  std::string initLog = folder.file("initdb.log");
  // -N: the cluster dies with the test, so initdb need not wait for the disk.
  if (runAsServerUser(
          "initdb",
          {"-D", data, "-U", localUser(), "-A", "trust", "-E", "UTF8", "--locale=C", "-N"},
          initLog) != 0) {
    why = "initdb failed: " + tail(readFile(initLog));
    return false;
  }
  std::string scratch = templateDir + ".new-" + std::to_string(getpid());
  if (runCommand("cp -a " + quoted(data) + " " + quoted(scratch)).status != 0 ||
      rename(scratch.c_str(), templateDir.c_str()) != 0)
    runCommand("rm -rf " + quoted(scratch));
  return true;
}

bool PostgresCluster::pgCtl(const std::vector<std::string>& arguments, std::string& why) {
  std::vector<std::string> all = {"-D", folder.file("data"), "-l", folder.file("server.log"), "-w",
                                  "-t", pgCtlWaitSeconds};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::string ctlLog = folder.file("pg_ctl.log");
  if (runAsServerUser("pg_ctl", all, ctlLog) == 0) return true;
  why = "pg_ctl " + arguments.back() + " failed: " + tail(readFile(ctlLog)) + "\nserver log:\n" +
        log();
  return false;
}

bool PostgresCluster::start(std::string& why) {
  if (started) return true;
  if (!initialise(why) || !pgCtl({"start"}, why)) return false;
  started = true;
  return true;
}

bool PostgresCluster::restart(std::string& why) {
  if (!started) return start(why);
  if (pgCtl({"-m", "fast", "restart"}, why)) return true;
  started = false;
  return false;
}

void PostgresCluster::stop() {
  if (!started) return;
  std::string ignored;
  pgCtl({"-m", "fast", "stop"}, ignored);
  started = false;
}

bool PostgresCluster::createDatabase(const std::string& name, std::string& why) {
  if (!start(why)) return false;
  std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(connectionString("postgres").c_str()),
                                                PQfinish);
  if (PQstatus(db.get()) != CONNECTION_OK) {
    why = std::string("cannot connect to the cluster: ") + PQerrorMessage(db.get());
    return false;
  }
  const char* values[] = {name.c_str()};
  std::unique_ptr<PGresult, void (*)(PGresult*)> exists(
      PQexecParams(db.get(), "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, values,
                   nullptr, nullptr, 0),
      PQclear);
  if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) {
    why = std::string("cannot list the databases: ") + PQerrorMessage(db.get());
    return false;
  }
  if (PQntuples(exists.get()) > 0) return true;
  std::unique_ptr<char, void (*)(void*)> quoted(
      PQescapeIdentifier(db.get(), name.c_str(), name.size()), PQfreemem);
  if (!quoted) {
    why = std::string("cannot quote the database name: ") + PQerrorMessage(db.get());
    return false;
  }
  std::unique_ptr<PGresult, void (*)(PGresult*)> created(
      PQexec(db.get(), ("CREATE DATABASE " + std::string(quoted.get())).c_str()), PQclear);
  if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
    why = std::string("CREATE DATABASE failed: ") + PQerrorMessage(db.get());
    return false;
  }
  return true;
}

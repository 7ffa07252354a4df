// What zvc knows of each document checked out into a work directory: the
// version the copy came from, its content as written (hash and size), when,
// and whether this user took the lock with it. Kept in `.zvc.db`, an SQLite
// database beside `.zvc`, never inside the documents: SQLite commits every
// change whole or not at all, so a crash leaves the records as they were.
#ifndef ZV_CLI_ZVCRECORDS_H
#define ZV_CLI_ZVCRECORDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The records' file name in the work directory.
inline constexpr const char* zvcRecordsName = ".zvc.db";

struct ZvcRecord {
  std::string path;       // site path, "/docs/a.html"
  std::string version;    // the site version the copy came from, "1.2"
  std::string hash;       // content hash of the copy as written (hex)
  long long size = 0;     // its size in bytes
  long long time = 0;     // when it was written, seconds since the epoch
  bool locked = false;    // this user took the lock with it
  bool conflict = false;  // `update` left conflict markers not yet resolved
};

// The content hash zvc records: git's blob name of `bytes`, 40 hex digits.
std::string contentHash(const std::string& bytes);

// A local file as zvc compares it with its record.
struct ZvcLocalFile {
  bool exists = false;
  std::string hash;
  long long size = 0;
};
// Reads `path`; a missing file is `exists == false`, any other failure false
// with `error`.
bool inspectLocalFile(const std::string& path, ZvcLocalFile& out, std::string& error);
// The whole of a local file; false with `error` when it cannot be read.
bool readLocalFile(const std::string& path, std::string& text, std::string& error);

class ZvcRecords {
 public:
  // The schema this zvc writes; a newer one in a file is refused, not guessed at.
  static constexpr int schemaVersion = 1;

  explicit ZvcRecords(std::string workDir);
  ~ZvcRecords();
  ZvcRecords(const ZvcRecords&) = delete;
  ZvcRecords& operator=(const ZvcRecords&) = delete;

  // The record of `path`; nothing when zvc never checked it out here. A
  // missing database is no failure: it is made on the first write.
  bool find(const std::string& path, std::optional<ZvcRecord>& out);
  bool all(std::vector<ZvcRecord>& out);
  bool store(const ZvcRecord& record);
  bool forget(const std::string& path);
  // Notes whether this user holds the lock on `path`; nothing when unrecorded.
  bool setLocked(const std::string& path, bool locked);
  // Why the last operation failed.
  const std::string& error() const { return why; }

 private:
  bool open(bool create);
  bool fail(const std::string& what);

  std::string file;
  sqlite3* db = nullptr;
  std::string why;
};

#endif

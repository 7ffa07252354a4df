// A scratch directory for tests that touch files, and the file helpers those
// tests share. The directory is made under /tmp as <prefix>.XXXXXX when the
// object is built and removed with everything below it when it goes; made()
// is false (and path() empty) when it could not be made. Owns the directory.
#ifndef ZV_TESTS_SUPPORT_TEMPDIR_H
#define ZV_TESTS_SUPPORT_TEMPDIR_H

#include <cstddef>
#include <string>
#include <vector>

class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool made() const { return !root.empty(); }
  const std::string& path() const { return root; }
  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Replaces (or creates) a file with `bytes`; false when they were not all written.
bool writeFile(const std::string& path, const std::string& bytes);

// Removes `path` and everything below it, symlinks as links; nothing when it
// does not exist.
void removeTree(const std::string& path);

// Names in `dir`, "." and ".." left out, in the order the directory gives them;
// empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& dir);

// Descriptors this process holds open, for leak checks: compare two counts
// taken while nothing else (such as a server thread) is opening or closing any.
size_t openDescriptors();

#endif

/*
 * Scratch directories and small file helpers. A TempDir's root is set only when mkdtemp succeeds,
 * and made(), file() and the destructor all depend on that root being non-empty.
 */
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in the string's own buffer, so pattern becomes the real
  // directory name.
  if (mkdtemp(&pattern[0]) != nullptr) root = pattern;
}

TempDir::~TempDir() {
  if (!root.empty()) removeTree(root);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // close() flushes the buffer, so fail() also catches write errors that only show up at flush.
  out.close();
  return !out.fail();
}

std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The listing holds one descriptor of its own while it reads; that descriptor is in both counts
// being compared, so it cancels out.
size_t openDescriptors() { return directoryEntries("/proc/self/fd").size(); }

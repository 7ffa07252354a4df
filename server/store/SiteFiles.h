// The live site: the files below DIR/docs that the web server serves. Every
// path is walked one folder at a time from an open descriptor of docs/ with
// O_NOFOLLOW, so a symlink anywhere inside the site is refused rather than
// followed. A document is published whole: written to a scratch file in
// DIR/.zv/tmp, synced, renamed over the old one and its folder synced, so a
// reader or a crash sees the old file or the new one, never part of one.
// Methods return false on failure with the reason in `why` (it may hold paths:
// for the server's log, not a reply). Owns its two directory descriptors.
#ifndef ZV_SERVER_SITEFILES_H
#define ZV_SERVER_SITEFILES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SiteFiles {
 public:
  SiteFiles() = default;
  ~SiteFiles();
  SiteFiles(const SiteFiles&) = delete;
  SiteFiles& operator=(const SiteFiles&) = delete;

  bool open(const std::string& docsDir, const std::string& scratchDir, std::string& why);

  // Writes `content` as the file at `path` (site-relative) with permission
  // bits `mode`, creating its folders. `conflict` is set when a folder stands
  // at `path` or a file where a folder is needed.
  bool publish(const std::string& path, std::string_view content, unsigned mode, bool& conflict,
               std::string& why);
  // True when `path` can be published without meeting a symlink, a file
  // where a folder is needed, or a folder at `path` itself; missing folders
  // are fine. Changes nothing.
  bool placeable(const std::string& path, std::string& why);
  // Removes the file at `path` (nothing when it is gone already, or when a
  // folder stands there, which is not the document's) and the folders that
  // this leaves empty.
  bool remove(const std::string& path, std::string& why);
  // Fails without reading a file of more than `maxSize` bytes.
  bool read(const std::string& path, std::string& content, std::string& why,
            uint64_t maxSize = UINT64_MAX);
  // Permission bits of the file at `path`; false when it is not a plain file.
  bool mode(const std::string& path, unsigned& bits, std::string& why);

  // Every plain file below docs/ (site-relative), and every entry that is
  // neither a plain file nor a folder (symlinks, devices, ...).
  bool walk(std::vector<std::string>& files, std::vector<std::string>& oddities, std::string& why);
  // Scratch files a crash left behind; clearScratch() removes them.
  bool scratchLeftovers(std::vector<std::string>& names, std::string& why);
  bool clearScratch(std::string& why);
  // Moves the file at `path` to `target` (an absolute path outside the site),
  // creating its folders; used to set aside files the history does not know.
  // A folder or a symlink at `path` moves whole.
  bool setAside(const std::string& path, const std::string& target, std::string& why);
  // Makes room to publish `path`: whatever stands in its way (a symlink or a
  // file where a folder is needed, anything but a plain file at `path`
  // itself) is set aside below `asideRoot` under its site path.
  bool clearWay(const std::string& path, const std::string& asideRoot, std::string& why);

 private:
  // A descriptor of the folder that holds `path`'s last segment (-1 on
  // failure); its folders are created when `create` is set.
  int parentOf(const std::string& path, bool create, std::string& leaf, bool& conflict,
               std::string& why);

  int docs = -1;
  int scratch = -1;
  unsigned serial = 0;
};

#endif

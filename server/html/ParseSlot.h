// At most a few parse children at once for one site, whatever the number of
// processes serving it (CGI processes, FastCGI workers): each parse holds an
// exclusive flock on one of the slot files in a folder (DIR/.zv/parse). A
// lock goes with the process that held it, so a crash frees its slot.
#ifndef ZV_SERVER_PARSESLOT_H
#define ZV_SERVER_PARSESLOT_H

#include <string>

// Parse children one site runs at once, each within childMemoryBytes
// (IsolatedRun.h): two, one a core on the machines the server is made for.
constexpr unsigned parseSlots = 2;
// The slots' folder within a site's folder.
constexpr const char* parseSlotFolder = "/.zv/parse";

class ParseSlot {
 public:
  // Takes a free slot among `count` in `folder` (made when missing) without
  // waiting; held() is false when every slot is taken or the folder cannot
  // be used (the reason is logged on stderr).
  ParseSlot(const std::string& folder, unsigned count);
  ~ParseSlot();
  ParseSlot(const ParseSlot&) = delete;
  ParseSlot& operator=(const ParseSlot&) = delete;

  bool held() const { return fd >= 0; }

 private:
  int fd = -1;
};

#endif

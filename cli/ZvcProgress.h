// The progress bar zvc draws on a terminal while a transfer runs: direction,
// what moves, a bar and percent when the size is known, bytes so far and the
// rate. Fed by the library's progress hook on the request's thread; shown only
// for transfers above 64 KiB, redrawn at most ten times a second, and never
// when disabled (stderr not a terminal, or --quiet).
#ifndef ZV_CLI_ZVCPROGRESS_H
#define ZV_CLI_ZVCPROGRESS_H

#include <chrono>
#include <functional>
#include <string>

#include "client/ZVclient.h"

// Transfers up to this size finish too fast for a bar to help.
inline constexpr unsigned long long zvcProgressThreshold = 64 * 1024;

// One line of the bar, at most `width` columns (never fewer than the numbers
// need): "sending /a.html [=====>    ]  43%  4.2 MiB of 9.8 MiB  12.5 MiB/s",
// or without a total "receiving tree  1.2 MiB  3.4 MiB/s".
std::string formatProgress(const std::string& label, ZVtransfer direction, unsigned long long done,
                           unsigned long long total, double seconds, unsigned width);
// "812 B", "64.0 KiB", "9.8 MiB", "1.2 GiB".
std::string formatBytes(unsigned long long bytes);

class ZvcProgress {
 public:
  // Draws on `fd` when `enabled`; `onReport` (when set) runs at every report,
  // drawn or not, on the request's thread, with the bytes moved since the
  // report before.
  ZvcProgress(int fd, bool enabled);

  // Starts a new transfer named `label`; ends the line of the one before.
  void begin(const std::string& label);
  // Ends the bar's line, if one was drawn.
  void finish();
  void setOnReport(std::function<void(unsigned long long moved)> callback) {
    onReport = std::move(callback);
  }
  // Where the transfer begun last stood at its last report, as a step of the
  // exchange: "sending the request", "waiting for the reply head" or "reading
  // the reply body".
  const char* step() const;

  // For ZVclient::setProgressCallback, with this object as the context.
  static void report(void* context, ZVtransfer direction, unsigned long long done,
                     unsigned long long total);

 private:
  using Clock = std::chrono::steady_clock;

  void update(ZVtransfer direction, unsigned long long done, unsigned long long total);
  void draw(ZVtransfer direction, unsigned long long done, unsigned long long total,
            Clock::time_point at);
  unsigned columns() const;

  int fd;
  bool enabled;
  std::string label;
  std::function<void(unsigned long long moved)> onReport;
  bool started = false;   // a report came since begin() or the bar's finish()
  bool reported = false;  // a report came since begin()
  ZVtransfer direction = ZVtransfer::sending;
  unsigned long long lastDone = 0, lastTotal = 0;
  Clock::time_point start;
  Clock::time_point lastDraw;
  bool drawn = false;
};

#endif

#include "cli/ZvcProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/ZvcFiles.h"

namespace {

// Redrawing faster than this only makes the terminal flicker.
constexpr auto redrawInterval = std::chrono::milliseconds(100);
constexpr unsigned defaultColumns = 80;
constexpr unsigned minimumBar = 10;
constexpr size_t longestLabel = 32;

std::string shortened(const std::string& label) {
  if (label.size() <= longestLabel) return label;
  return "..." + label.substr(label.size() - (longestLabel - 3));
}

}  // namespace

std::string formatBytes(unsigned long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string formatProgress(const std::string& label, ZVtransfer direction, unsigned long long done,
                           unsigned long long total, double seconds, unsigned width) {
  std::string head =
      (direction == ZVtransfer::sending ? "sending " : "receiving ") + shortened(label);
  std::string rate =
      seconds > 0
          ? formatBytes(static_cast<unsigned long long>(static_cast<double>(done) / seconds)) + "/s"
          : "-- B/s";
  if (total == 0) return head + "  " + formatBytes(done) + "  " + rate;

  unsigned long long shownDone = done < total ? done : total;
  unsigned percent = static_cast<unsigned>(shownDone * 100 / total);
  char percentText[8];
  std::snprintf(percentText, sizeof percentText, "%3u%%", percent);
  std::string tail = std::string("] ") + percentText + "  " + formatBytes(shownDone) + " of " +
                     formatBytes(total) + "  " + rate;
  // The last column stays empty, so a full line never wraps.
  size_t used = head.size() + 2 + tail.size() + 1;
  size_t cells = width > used + minimumBar ? width - used : minimumBar;
  size_t filled = static_cast<size_t>(shownDone * cells / total);
  std::string bar(cells, ' ');
  for (size_t i = 0; i < filled; ++i) bar[i] = '=';
  if (filled < cells) bar[filled] = '>';
  return head + " [" + bar + tail;
}

ZvcProgress::ZvcProgress(int fd, bool enabled) : fd(fd), enabled(enabled) {}

void ZvcProgress::begin(const std::string& name) {
  finish();
  label = name;
  started = false;
  reported = false;
}

void ZvcProgress::finish() {
  if (drawn) writeAll(fd, "\n");
  drawn = false;
  started = false;
}

void ZvcProgress::report(void* context, ZVtransfer direction, unsigned long long done,
                         unsigned long long total) {
  static_cast<ZvcProgress*>(context)->update(direction, done, total);
}

void ZvcProgress::update(ZVtransfer now, unsigned long long done, unsigned long long total) {
  Clock::time_point at = Clock::now();
  bool turned = !started || now != direction;
  unsigned long long moved = turned || done < lastDone ? done : done - lastDone;
  if (turned) {
    finish();
    started = true;
    direction = now;
    start = at;
  }
  reported = true;
  lastDone = done;
  lastTotal = total;
  if (onReport) onReport(moved);
  if (!enabled) return;
  bool large = total > zvcProgressThreshold || (total == 0 && done > zvcProgressThreshold);
  if (!large) return;
  bool last = total != 0 && done >= total;
  if (drawn && !last && at - lastDraw < redrawInterval) return;
  lastDraw = at;
  draw(now, done, total, at);
}

const char* ZvcProgress::step() const {
  if (reported && direction == ZVtransfer::receiving) return "reading the reply body";
  if (reported && lastDone < lastTotal) return "sending the request";
  return "waiting for the reply head";
}

void ZvcProgress::draw(ZVtransfer now, unsigned long long done, unsigned long long total,
                       Clock::time_point at) {
  double seconds = std::chrono::duration<double>(at - start).count();
  writeAll(fd, "\r" + formatProgress(label, now, done, total, seconds, columns()) + "\x1b[K");
  drawn = true;
}

unsigned ZvcProgress::columns() const {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return defaultColumns;
}

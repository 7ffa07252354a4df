/*
 * Writes a moment as UTC text, or "?" when gmtime_r or strftime fails.
 */
#include "server/store/SiteTime.h"

std::string formatTime(time_t when) {
  struct tm parts;
  char text[40];
  if (gmtime_r(&when, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return "?";
  return text;
}

// How the server writes a moment in replies, logs and listings:
// "2026-12-13 10:02:05 UTC" (always UTC, so every user reads the same text).
#ifndef ZV_SERVER_SITETIME_H
#define ZV_SERVER_SITETIME_H

#include <ctime>
#include <string>

std::string formatTime(time_t when);

#endif

#include "cli/ZvcCredentials.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/ZvcFiles.h"

namespace {

// The first line of `text` without its LF or CR LF.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string credentialsFileProblem(const struct stat& info, uid_t owner) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != owner)
    return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return "readable by group or others (mode " + octalMode(info.st_mode) +
           "); make it private with chmod 600";
  }
  return "";
}

bool readCredentialsFile(const std::string& path, std::string& password, std::string& error) {
  std::string text;
  if (!readOwnFile(path, zvcCredentialsMaxBytes, "credentials", credentialsFileProblem, text,
                   error))
    return false;
  password = firstLine(text);
  if (password.empty()) {
    error = "credentials file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

bool promptPassword(int inFd, int outFd, const std::string& prompt, int wakeFd,
                    std::string& password, std::string& error) {
  termios saved;
  if (tcgetattr(inFd, &saved) != 0) {
    error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  termios silent = saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ECHONL;
  writeAll(outFd, prompt);
  if (tcsetattr(inFd, TCSAFLUSH, &silent) != 0) {
    error = std::string("cannot turn the terminal's echo off: ") + std::strerror(errno);
    return false;
  }
  password.clear();
  bool done = false;
  while (!done) {
    pollfd watched[2] = {{inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = poll(watched, wakeFd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wakeFd >= 0 && watched[1].revents != 0)) {
      error = ready < 0 ? std::strerror(errno) : "interrupted";
      break;
    }
    char c;
    ssize_t n = read(inFd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      error = "no password was typed";
      break;
    }
    if (c == '\n' || c == '\r') {
      done = true;
    } else if (password.size() < zvcCredentialsMaxBytes) {
      password += c;
    }
  }
  tcsetattr(inFd, TCSAFLUSH, &saved);
  // ECHONL echoed the line end; otherwise the prompt's line is still open.
  if (!done) writeAll(outFd, "\n");
  if (done && password.empty()) {
    error = "no password was typed";
    return false;
  }
  return done;
}

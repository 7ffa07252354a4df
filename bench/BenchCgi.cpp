// zvbench_cgi: the small compiled CGI program the HTTP benchmarks run under
// lighttpd. It reads the whole request body and answers "OK <bytes read>\n",
// so a benchmark can tell that every byte arrived, while the web server's own
// work per command stays small and alike for every client. Only the C library
// is used, so starting it costs little.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool writeAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  const char* announced = std::getenv("CONTENT_LENGTH");
  unsigned long long left = announced != nullptr ? std::strtoull(announced, nullptr, 10) : 0;
  unsigned long long received = 0;
  static char buffer[65536];
  while (left > 0) {
    ssize_t n = read(STDIN_FILENO, buffer, left < sizeof buffer ? left : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<unsigned long long>(n);
    received += static_cast<unsigned long long>(n);
  }
  char body[64];
  int bodyLength = std::snprintf(body, sizeof body, "OK %llu\n", received);
  char reply[160];
  int replyLength =
      std::snprintf(reply, sizeof reply, "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s",
                    bodyLength, body);
  return writeAll(reply, static_cast<size_t>(replyLength)) ? 0 : 1;
}

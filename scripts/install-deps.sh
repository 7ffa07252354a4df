#!/usr/bin/env bash
# Installs every package that building, testing, fuzzing, benchmarking and
# serving a site need (Debian 12). Runs apt-get through sudo when not root.
# When another package manager holds the dpkg lock, apt waits for it (up to
# ten minutes) instead of failing at once.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
APT=($SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

packages=(
  # build and test
  cmake ninja-build g++ make pkg-config binutils git
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # fuzzing (libFuzzer, sanitizer runtimes)
  clang libclang-rt-14-dev
  # the site server: history, database, HTML parsing and checks, FastCGI, web server
  libgit2-dev libsqlite3-dev libgumbo-dev libtidy-dev libfcgi-dev libcrypt-dev lighttpd
  # the command-line client, its terminal tests, packaging
  libcli11-dev tmux dpkg-dev file
  # benchmarks against libcurl
  libcurl4-openssl-dev
  # the view's tests: its pages through lighttpd, and in a browser (puppeteer-core from npm)
  curl chromium nodejs npm
  ca-certificates
)

# apt's detail goes to a log; one line says how it went, the log's tail when it failed.
log="$(mktemp /tmp/zv-install-deps.XXXXXX.log)"
printf 'Installing the Debian packages (%d) ... ' "${#packages[@]}"
if { "${APT[@]}" update && "${APT[@]}" install -y --no-install-recommends "${packages[@]}"; } \
    >"$log" 2>&1; then
  echo "ok"
  rm -f "$log"
else
  echo "FAILED (log: $log)"
  tail -n 30 "$log" | sed 's/^/    /'
  exit 1
fi

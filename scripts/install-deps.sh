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
  libgit2-dev zlib1g-dev libsqlite3-dev libgumbo-dev libtidy-dev libfcgi-dev libcrypt-dev libmd-dev lighttpd
  # the per-address limits in front of the password check (mod_magnet, Lua)
  lighttpd-modules-lua
  # the PostgreSQL store (libpq) and the private clusters its tests start
  postgresql libpq-dev
  # https:// in the library (OpenSSL), and its tests: lighttpd with TLS, certificates made there
  libssl-dev openssl lighttpd-mod-openssl
  # the command-line client, its terminal tests, packaging
  libcli11-dev tmux dpkg-dev file pandoc lintian man-db
  # byte-level HTTP checks of the site server in its tests
  curl
  # counting the syncs of a check-in in its test
  strace
  # the site deployed behind the other web servers zvsite config writes for
  nginx apache2
  # benchmarks against libcurl, and the site server beside svnserve and WebDAV
  libcurl4-openssl-dev subversion lighttpd-mod-webdav
  # the view's browser test (puppeteer-core from npm drives chromium); node and
  # npm follow below
  chromium
  ca-certificates
)

# Runs a command with its output in a log: one line says how it went, the
# log's tail when it failed.
logged() {  # <what> <command...>
  local what="$1" log
  shift
  log="$(mktemp /tmp/zv-install-deps.XXXXXX.log)"
  printf '%s ... ' "$what"
  if "$@" >"$log" 2>&1; then
    echo "ok"
    rm -f "$log"
  else
    echo "FAILED (log: $log)"
    tail -n 30 "$log" | sed 's/^/    /'
    exit 1
  fi
}

install_packages() { "${APT[@]}" update && "${APT[@]}" install -y --no-install-recommends "$@"; }

logged "Installing the Debian packages (${#packages[@]})" install_packages "${packages[@]}"

# Node.js may come from elsewhere (NodeSource's nodejs carries its own npm, and
# Debian's npm then conflicts with it), so Debian's are installed only when
# node or npm is missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  logged "Installing Node.js and npm" "${APT[@]}" install -y --no-install-recommends nodejs npm
fi

#!/usr/bin/env bash
# Runs the check-out, edit and check-in example against a real web server:
# lighttpd on 127.0.0.1 with examples/zvsiteserver installed as the site
# server's two CGI programs, over a throw-away site in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target examples

root="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/cgi-bin" "$root/site/docs" "$root/state" "$root/www"
cp build/release/examples/zvsiteserver "$root/cgi-bin/zelvion.cgi"
cp build/release/examples/zvsiteserver "$root/cgi-bin/zvdbf.cgi"
cat > "$root/site/docs/index.html" <<'HTML'
<html><head><title>Demo</title></head>
<body><h1>Hello</h1><img src="logo.gif"></body></html>
HTML
printf 'GIF89a' > "$root/site/docs/logo.gif"

# A free port on 127.0.0.1: the first one nothing answers on.
port=18080
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

cat > "$root/lighttpd.conf" <<CONF
server.document-root = "$root/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$root/error.log"
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
alias.url = ("/cgi-bin/" => "$root/cgi-bin/", "/site/" => "$root/site/")
setenv.add-environment = ("ZV_SITE_ROOT" => "$root")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
CONF

lighttpd -D -f "$root/lighttpd.conf" &
server_pid=$!
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

build/release/examples/zvsitedemo "127.0.0.1:$port"

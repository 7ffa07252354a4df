#!/usr/bin/env bash
# Runs the check-out, edit and check-in example against a real site server:
# a new site made with `zvsite create` in a temporary folder, served by
# `zvsite serve` (lighttpd on a free port of 127.0.0.1, FastCGI).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target zvsite examples

zvsite=build/release/server/zvsite
root="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

"$zvsite" create "$root/site" --name demo
"$zvsite" serve "$root/site" --port 0 > "$root/serve.out" 2> "$root/serve.err" &
server_pid=$!
for _ in $(seq 300); do
  if grep -q "press Ctrl-C" "$root/serve.out" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$root/serve.err" >&2; exit 1; fi
  sleep 0.1
done
cat "$root/serve.out"
host="$(sed -n 's/^server host: //p' "$root/serve.out")"
[ -n "$host" ] || { echo "zvsite serve did not start" >&2; cat "$root/serve.err" >&2; exit 1; }

build/release/examples/zvsitedemo "$host"

#!/usr/bin/env bash
# The README's main job: the working cycle on a site, as a person or a script
# goes through it. Builds zvc and zvsite, creates a sample site with `zvsite
# create`, serves it with `zvsite serve` on 127.0.0.1, and runs zvc init, tree,
# get --lock, an edit, put -m, log, diff and unlock, printing each command and
# what it shows. The server is stopped at the end, also after a failure or a
# Ctrl-C, and the scratch directory removed: nothing is left running.
#
# ZV_BUILD_DIR names a build tree where zvc and zvsite are already built (the
# test of this script uses it); without it the script builds build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"

build="${ZV_BUILD_DIR:-}"
if [ -z "$build" ]; then
  build="$PWD/build/release"
  echo "== building zvc and zvsite ($build)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$JOBS" --target zvc zvsite >/dev/null
fi
export PATH="$build/cli:$build/server:$PATH"

scratch="$(mktemp -d /tmp/zv-example.XXXXXX)"
serve_pid=""
stop_server() {
  if [ -n "$serve_pid" ]; then
    kill -TERM "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
    echo "== server stopped"
  fi
}
cleanup() {
  stop_server
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Prints a command as typed at a prompt.
show() {
  local word line="$"
  for word in "$@"; do
    case "$word" in
      *[[:space:]]*) line+=" '$word'" ;;
      *) line+=" $word" ;;
    esac
  done
  printf '\n%s\n' "$line"
}

# Prints a command as typed at a prompt, runs it, and shows its output.
step() {
  show "$@"
  "$@"
}

# As step, for a command that is refused: shows its message and exit code.
refused_step() {
  show "$@"
  local code=0
  "$@" 2>&1 || code=$?
  echo "(exit $code)"
  [ "$code" -ne 0 ]
}

echo "== a sample site"
zvsite create "$scratch/site" --name demo

echo "== serving it on 127.0.0.1 (a free port)"
zvsite serve "$scratch/site" --port 0 >"$scratch/serve.out" 2>"$scratch/serve.err" &
serve_pid=$!
host=""
for _ in $(seq 600); do
  host="$(sed -n 's/^server host: //p' "$scratch/serve.out")"
  if [ -n "$host" ] || ! kill -0 "$serve_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$host" ]; then
  echo "zvsite serve did not start:" >&2
  cat "$scratch/serve.out" "$scratch/serve.err" >&2
  exit 1
fi
sed 's/^/   /' "$scratch/serve.out"

mkdir "$scratch/work"
cd "$scratch/work"
echo
echo "== the working cycle, in the work directory $PWD"
step zvc init demo "$host" --user alice
step cat .zvc
step zvc tree
step zvc get --lock /index.html
step head -n 3 index.html
step zvc tree
printf '\n$ %s\n' "sed -i 's|<h1>demo</h1>|<h1>Hello from zvc</h1>|' index.html   # the edit"
sed -i 's|<h1>demo</h1>|<h1>Hello from zvc</h1>|' index.html
step zvc put -m "a friendlier title" /index.html
step zvc log /index.html
step zvc diff /index.html 1.1
step zvc unlock /index.html
step zvc tree
echo
echo "== meanwhile bob, in a work directory of his own, gives the page a new title"
mkdir "$scratch/bob"
(
  cd "$scratch/bob"
  step zvc init demo "$host" --user bob
  step zvc get /index.html
  printf '\n$ %s\n' "sed -i 's|<title>demo</title>|<title>Demo site</title>|' index.html"
  sed -i 's|<title>demo</title>|<title>Demo site</title>|' index.html
  step zvc put -m "a title that names the site" /index.html
)
echo
echo "== alice edits her copy, made before bob's check-in: zvc refuses to lose his change"
printf '\n$ %s\n' "sed -i 's|<h1>Hello from zvc</h1>|<h1>Hello again</h1>|' index.html"
sed -i 's|<h1>Hello from zvc</h1>|<h1>Hello again</h1>|' index.html
refused_step zvc put -m "a shorter greeting" /index.html
step zvc status -u --porcelain
step zvc update /index.html
step zvc put -m "a shorter greeting" /index.html
step zvc log /index.html
step head -n 10 index.html
echo
stop_server

#!/usr/bin/env bash
# What basic authentication costs zvsite serve: commands per second of a
# signed-in client (one connection, curl), a static GET on a quiet server and
# while 16 loops send wrong passwords, and the signed-in rate during that flood.
#   scripts/bench-auth.sh build/release/server/zvsite [flood]
set -u
zv=$1; root=$(mktemp -d /tmp/authbench.XXXXXX)
"$zv" create "$root/site" --name demo >/dev/null
printf 'secret\n' | "$zv" user add u1 --auth "$root/users" >/dev/null
"$zv" serve "$root/site" --port 0 --auth "$root/users" > "$root/out" 2>"$root/err" &
pid=$!
for i in $(seq 100); do grep -q "press Ctrl-C" "$root/out" 2>/dev/null && break; sleep 0.1; done
host=$(sed -n 's/^server host: //p' "$root/out")
body='cmd=getver&url=/index.html&lock=0&usr=u1'
post() { curl -s -o /dev/null -w '%{http_code}' -u "$1" -H 'Content-Type: application/x-zelvion' --data-binary "$body" "http://$host/cgi-bin/zelvion.cgi/"; }
n=200; urls=(); for i in $(seq $n); do urls+=("http://$host/cgi-bin/zelvion.cgi/"); done
printf '%s' "$body" > "$root/body"
start=$(date +%s.%N)
curl -s -u u1:secret -H 'Content-Type: application/x-zelvion' --data-binary @"$root/body" "${urls[@]}" >/dev/null
end=$(date +%s.%N)
echo "auth getver, one connection: $(echo "$n / ($end - $start)" | bc -l | cut -c1-6)/s"
t=0; for i in $(seq 20); do t=$(echo "$t + $(curl -s -o /dev/null -w '%{time_total}' http://$host/index.html)" | bc -l); done
echo "static GET quiet: $(echo "$t * 1000 / 20" | bc -l | cut -c1-6) ms"
if [ "${2:-}" != flood ]; then kill $pid; wait $pid; rm -rf "$root"; exit 0; fi
pids=(); for l in $(seq 16); do ( while :; do post u1:wrong >/dev/null; done ) & pids+=($!); done
sleep 2
t=0; for i in $(seq 10); do t=$(echo "$t + $(curl -s -o /dev/null -w '%{time_total}' http://$host/index.html)" | bc -l); done
echo "static GET during 16 wrong-password loops: $(echo "$t * 1000 / 10" | bc -l | cut -c1-6) ms"
start=$(date +%s.%N); curl -s -m 60 -u u1:secret -H 'Content-Type: application/x-zelvion' --data-binary @"$root/body" "${urls[@]:0:5}" >/dev/null; end=$(date +%s.%N)
echo "auth getver during flood: $(echo "5 / ($end - $start)" | bc -l | cut -c1-6)/s"
kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null
kill $pid; wait $pid; rm -rf "$root"

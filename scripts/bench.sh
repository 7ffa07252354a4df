#!/usr/bin/env bash
# Builds the benchmark programs (Release), runs them with our code and its
# peers interleaved, and prints one Markdown table: the median of each side,
# the ratio ours/peer with its uncertainty, the goal next to it and whether
# it is met, under the machine it ran on.
#
#   scripts/bench.sh [--rounds N] [--runs N] [--repetitions N] [--min-time S]
#                    [--server-rounds N] [--skip-http] [--skip-kit] [--skip-server]
#                    [--skip-pgstore] [--report-only]
#
#   --rounds N       rounds of the small-command works (default 10)
#   --runs N         rounds of the downloads and the check-in (default 15)
#   --repetitions N  repetitions of each kit benchmark (default 5)
#   --min-time S     least measured seconds per kit repetition (default 0.1)
#   --server-rounds N  rounds of the site server beside its peers (default 3)
#   --skip-http      leave out the client against libcurl
#   --skip-kit       leave out the kit against the standard library
#   --skip-server    leave out the site server beside svnserve and WebDAV
#   --skip-pgstore   leave out the PostgreSQL store against the embedded one
#   --report-only    print the table of the last run again, running nothing
#
# The client works (bench/zvbench_http) run one implementation after the
# other, round after round, each work in a fresh process; the kit programs
# (Google Benchmark) interleave their repetitions at random. Client times are
# wall time and the client's own CPU time (the servers run in other
# processes); kit times are CPU time, which other work on the machine
# disturbs least. The site server (bench/zvbench_peers) runs beside
# svnserve and lighttpd's WebDAV module, which it starts itself, in
# interleaved rounds of batches: commands per second and the server's CPU
# per command, and the store's growth per version. Every run is kept in
# build/bench/runs.tsv (the server's in build/bench/server.tsv), the table in
# build/bench/table.md. It takes a minute on a quiet two-core machine and
# about five on a busy one, and the server section five more on a busy one;
# results mean most on a quiet machine (see the load averages it prints).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=10
runs=15
repetitions=5
min_time=0.1
server_rounds=3
http=1
kit=1
server=1
report_only=0
pgstore=1
usage() { sed -n '7,20p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --repetitions) repetitions="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --skip-http) http=0; shift ;;
    --server-rounds) server_rounds="$2"; shift 2 ;;
    --skip-kit) kit=0; shift ;;
    --skip-server) server=0; shift ;;
    --skip-pgstore) pgstore=0; shift ;;
    --report-only) report_only=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

BUILD=build/release
OUT=build/bench
JOBS="${JOBS:-2}"
runs_file="$OUT/runs.tsv"

measure() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
  : >"$runs_file"
  echo "Building the benchmark programs (Release) ..." >&2
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$OUT/build.log" 2>&1
  local targets=(zvbench_arrays zvbench_patterns zvbench_strings) program
  [ "$http" = 1 ] && targets+=(zvbench_http zvbench_cgi zvbench_checkin zvbench_start)
  [ "$server" = 1 ] && targets+=(zvbench_peers zvsite)
  [ "$pgstore" = 1 ] && targets+=(zvsite zvbench_pgstore)
  if ! cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" >>"$OUT/build.log" 2>&1; then
    tail -n 30 "$OUT/build.log" >&2
    exit 1
  fi

  local load_before
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$http" = 1 ]; then
    # Each work in a process of its own, with servers of its own: what one
    # work leaves behind (the heap's shape, a web server's state) must not
    # weigh on the next. The list names every work of zvbench_http.
    local work
    : >"$OUT/http.tsv"
    for work in commands rate download/memory download/file put tls/commands tls/download/memory; do
      echo "Client against libcurl: $work (zvbench_http) ..." >&2
      "$BUILD/bench/zvbench_http" --rounds "$rounds" --runs "$runs" --only "$work" >>"$OUT/http.tsv"
    done
    grep -v '^#' "$OUT/http.tsv" >>"$runs_file"
    echo "Check-in peak memory (zvbench_checkin) ..." >&2
    "$BUILD/bench/zvbench_checkin" >"$OUT/checkin.txt"
    echo "zvsite's CGI start (zvbench_start) ..." >&2
    "$BUILD/bench/zvbench_start" --rounds "$runs" | grep -v '^#' >>"$runs_file"
  fi
  if [ "$kit" = 1 ]; then
    for program in zvbench_arrays zvbench_patterns zvbench_strings; do
      echo "Kit against the standard library ($program) ..." >&2
      "$BUILD/bench/$program" --benchmark_repetitions="$repetitions" \
        --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
        --benchmark_format=csv >"$OUT/$program.csv" 2>"$OUT/$program.log"
      # One row per repetition: the name splits into work and implementation
      # at its last '/'; times become seconds.
      awk -F, 'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"$/ {
        name = $1; gsub(/"/, "", name)
        cut = match(name, /\/[^\/]*$/)
        scale = $5 == "ns" ? 1e-9 : $5 == "us" ? 1e-6 : $5 == "ms" ? 1e-3 : 1
        printf "%s\t%s\t%.9f\t%.9f\n", substr(name, 1, cut - 1), substr(name, cut + 1),
          $3 * scale, $4 * scale
      }' "$OUT/$program.csv" >>"$runs_file"
    done
  fi

  if [ "$server" = 1 ]; then
    local server_load
    server_load="$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "Site server beside svnserve and WebDAV (zvbench_peers) ..." >&2
    "$BUILD/bench/zvbench_peers" --rounds "$server_rounds" >"$OUT/server.tsv" 2>"$OUT/server.log" || {
      tail -n 20 "$OUT/server.log" >&2
      exit 1
    }
    echo "server_load='$server_load to $(cut -d' ' -f1-3 /proc/loadavg)'" >"$OUT/server.settings"
  fi
  if [ "$pgstore" = 1 ]; then
    # Both stores and both shapes of serving take turns round after round,
    # against a private PostgreSQL cluster the program starts.
    echo "PostgreSQL store against the embedded one (zvbench_pgstore) ..." >&2
    "$BUILD/bench/zvbench_pgstore" --rounds "$runs" >"$OUT/pgstore.tsv" 2>"$OUT/pgstore.log" || {
      tail -n 20 "$OUT/pgstore.log" >&2
      exit 1
    }
    cat "$OUT/pgstore.tsv" >>"$runs_file"
  fi
  {
    echo "rounds=$rounds runs=$runs repetitions=$repetitions server_rounds=$server_rounds"
    echo "load_before='$load_before' load_after='$(cut -d' ' -f1-3 /proc/loadavg)'"
    echo "finished='$(date -u '+%Y-%m-%d %H:%M UTC')'"
  } >"$OUT/settings"
}

# Ours against peer, per row: measure, work (a prefix of the work's name),
# ours, peer, goal ("-" for none), and a note. A prefix names whole parts
# of the name: "sort/random" is not "sort/random-x". Measures: wall and cpu
# (median ours / median peer, lower is better), rate (requests per second,
# ours / peer, higher is better), spread (max / median of ours alone).
goals() {
  cat <<'EOF'
wall	commands/lighttpd-cgi	ZVclient	libcurl	<=1.0	new connection each
cpu	commands/lighttpd-cgi	ZVclient	libcurl	<=1.0	client CPU
wall	commands/lighttpd-cgi	ZVclient	libcurl-reused	-	libcurl keeps its connection
rate	rate/epoll	ZVclient	libcurl	>=1.2	client-bound
cpu	rate/epoll	ZVclient	libcurl	-	client CPU
rate	rate/epoll	ZVclient	libcurl-reused	-	libcurl keeps its connection
wall	download/memory	ZVclient	libcurl	<=1.0	
cpu	download/memory	ZVclient	libcurl	-	client CPU
wall	download/file	ZVclient	libcurl	<=1.0	
wall	download/file	ZVclient	libcurl+sync	-	libcurl file synced and renamed as ours
cpu	download/file	ZVclient	libcurl	-	client CPU
wall	tls/commands/lighttpd-cgi	ZVclient	libcurl	<=1.0	TLS, new connection and handshake each
cpu	tls/commands/lighttpd-cgi	ZVclient	libcurl	<=1.0	TLS, client CPU
wall	tls/commands/lighttpd-cgi	ZVclient	libcurl-reused	-	TLS, libcurl keeps its connection
wall	tls/download/memory	ZVclient	libcurl	<=1.0	TLS
cpu	tls/download/memory	ZVclient	libcurl	<=1.0	TLS, client CPU
wall	put	ZVclient	libcurl	<=1.0	pause off; libcurl body in memory
wall	put	ZVclient	libcurl+read	-	libcurl reads the file first, as ours
spread	put	ZVclient	-	<=1.3	no stalls
cpu	cgi/start	zvsite	true	<=3.0	zvsite started as a CGI, refusing a GET
cpu	cgi/getver	zvsite	zvsite-start	<=2.0	reads history: loads and starts libgit2
cpu	cgi/getmeta	zvsite	zvsite-start	-	reads only the site database
spread	put	libcurl	-	-	
cpu	sort/random	OkIntArray	std::sort+byteorder	<=1.5	same byte-order comparator
cpu	sort/sorted	OkIntArray	std::sort+byteorder	<=1.5	
cpu	sort/reversed	OkIntArray	std::sort+byteorder	<=1.5	
cpu	sort/equal	OkIntArray	std::sort+byteorder	<=1.5	
cpu	sort/organ_pipe	OkIntArray	std::sort+byteorder	<=1.5	
cpu	sort/random	OkIntArray	std::sort	<=2.5	plain int order
cpu	sort/8-byte/random	OkArray	std::sort+byteorder	-	
cpu	sort/16-byte/random	OkArray	std::sort+byteorder	-	
cpu	sort/strings	OkStrArray	std::sort	-	
cpu	search/random-bytes	OkSLinearPat	memmem	<=1.0	14-byte pattern, absent
cpu	search/angle-dash	OkSLinearPat	memmem	<=1.0	14-byte pattern, absent
cpu	search/random-bytes	OkSLinearPat	std::boyer_moore_horspool_searcher	-	
cpu	search/angle-dash	OkSLinearPat	std::boyer_moore_horspool_searcher	-	
cpu	append/chunks/10485760/growing	OkStr	std::string	-	
cpu	append/chunks/10485760/reserved	OkStr	std::string	-	
cpu	append/characters	OkStr	std::string	-	
cpu	split/lines	OkStr::token	std::string::find	-	
cpu	append/default-step	OkIntArray	std::vector	-	
cpu	append/reserved	OkIntArray	std::vector	-	
EOF
}

# The PostgreSQL store's rows (bench/zvbench_pgstore), in the form of goals().
pgstore_goals() {
  cat <<'EOF'
wall	pgstore/put	PostgreSQL	embedded	<=2.0	check-in, one client, FastCGI
wall	pgstore/getver	PostgreSQL	embedded	-	check-out, one client, FastCGI
rate	pgstore/shared-getver	two-front-ends	one-front-end	>=1.6	4 clients, one PostgreSQL site
EOF
}

table() {
  local cpu_model curl_version compiler
  cpu_model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  curl_version="$(sed -n 's/^# libcurl //p' "$OUT/http.tsv" 2>/dev/null | head -n 1 || true)"
  compiler="$(c++ --version | head -n 1)"
  echo "Machine: $cpu_model, $(nproc) cores, Linux $(uname -r); $compiler; libcurl ${curl_version:-not run}."
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after. $finished."
  echo "Medians of $rounds rounds (commands, rate) and $runs rounds (downloads, put); kit: CPU time,"
  echo "medians of $repetitions repetitions. Ratios are ours/peer: lower is better, except rate; ± is"
  echo "twice the standard error of the ratio, from the spread of the runs, and (min–max) the range of"
  echo "the ratio over the interleaved rounds. \"within noise\": the goal is missed by less than the ±."
  echo
  echo "| Work | Measure | Ours | Peer | Ours/peer | Goal | Met |"
  echo "|---|---|---|---|---|---|---|"
  { goals; pgstore_goals; } | awk -F'\t' -v runs="$runs_file" '
    function sortValues(v, n,    i, j, x) {
      for (i = 2; i <= n; i++) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
        v[j + 1] = x
      }
    }
    function median(v, n) { return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
    function seconds(s) {
      if (s >= 1) return sprintf("%.2f s", s)
      if (s >= 1e-3) return sprintf("%.1f ms", s * 1e3)
      return sprintf("%.0f µs", s * 1e6)
    }
    function lastNumber(work,    parts, n) { n = split(work, parts, "/"); return parts[n] + 0 }
    BEGIN {
      while ((getline line < runs) > 0) {
        split(line, f, "\t")
        key = f[1] SUBSEP f[2]
        n = ++count[key]
        walls[key, n] = f[3]
        cpus[key, n] = f[4]
        if (!(f[1] in seen)) { seen[f[1]] = 1; works[++nworks] = f[1] }
      }
      met = 0; goalsSet = 0
    }
    # Median (and max) of one work and implementation in the given measure.
    function stat(work, impl, measure,    key, n, i, v) {
      key = work SUBSEP impl
      n = count[key]
      if (n == 0) return ""
      for (i = 1; i <= n; i++) v[i] = (measure == "cpu" ? cpus[key, i] : walls[key, i])
      sortValues(v, n)
      statMax = v[n]
      statCount = n
      statMedian = median(v, n)
      # Spread of the runs: the interquartile range relative to the median.
      statSpread = statMedian > 0 ? (v[int((3 * n + 3) / 4)] - v[int((n + 3) / 4)]) / statMedian : 0
      return statMedian
    }
    {
      measure = $1; prefix = $2; ours = $3; peer = $4; goal = $5; note = $6
      work = ""
      for (i = 1; i <= nworks; i++) if (index(works[i] "/", prefix "/") == 1) { work = works[i]; break }
      if (work == "") next
      label = work (note != "" ? " (" note ")" : "")
      a = stat(work, ours, measure)
      if (a == "") next
      band = 0
      if (measure == "spread") {
        ratio = statMax / a
        oursText = ours " max " seconds(statMax) ", median " seconds(a)
        peerText = "—"
        what = "max/median"
      } else {
        spreadA = statSpread; countA = statCount
        b = stat(work, peer, measure)
        if (b == "" || b <= 0 || a <= 0) next
        # Relative uncertainty of the ratio of two medians, twice its standard
        # error (that of a median is about 0.93 IQR / sqrt(n)).
        band = 2 * 0.93 * sqrt(spreadA * spreadA / countA + statSpread * statSpread / statCount)
        # The range of the ratio over the rounds: the i-th run of each side.
        lo = ""; hi = ""
        for (i = 1; i <= countA && i <= statCount; i++) {
          x = measure == "cpu" ? cpus[work SUBSEP ours, i] : walls[work SUBSEP ours, i]
          y = measure == "cpu" ? cpus[work SUBSEP peer, i] : walls[work SUBSEP peer, i]
          if (x <= 0 || y <= 0) continue
          r = measure == "rate" ? y / x : x / y
          if (lo == "" || r < lo) lo = r
          if (hi == "" || r > hi) hi = r
        }
        if (measure == "rate") {
          n = lastNumber(work)
          ratio = b / a
          oursText = sprintf("%s %.0f/s", ours, n / a)
          peerText = sprintf("%s %.0f/s", peer, n / b)
          what = "requests/s"
        } else {
          ratio = a / b
          oursText = ours " " seconds(a)
          peerText = peer " " seconds(b)
          what = measure == "cpu" ? (work ~ /^(tls\/)?(commands|rate|download|put)\// ? "client CPU" : "CPU time") : "wall time"
        }
      }
      # Judged at the precision shown.
      if (ratio >= 0.1) ratio = sprintf("%.2f", ratio) + 0
      goalText = "—"; verdict = ""
      if (goal != "-") {
        goalsSet++
        limit = substr(goal, 3) + 0
        atMost = substr(goal, 1, 2) == "<="
        miss = atMost ? ratio / limit - 1 : 1 - ratio / limit
        goalText = (atMost ? "≤ " : "≥ ") sprintf("%.1f×", limit)
        if (miss <= 0) { verdict = "yes"; met++ }
        else if (miss <= band) { verdict = "within noise"; near++ }
        else verdict = "**no**"
      }
      ratioText = sprintf(ratio < 0.1 ? "%.3f×" : "%.2f×", ratio)
      if (band > 0) ratioText = ratioText sprintf(" ±%.0f%%", 100 * band)
      if (measure != "spread" && lo != "") ratioText = ratioText sprintf(" (%.2f–%.2f)", lo, hi)
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", label, what, oursText, peerText, ratioText,
        goalText, verdict
    }
    END { printf "%d %d %d\n", met, near, goalsSet > "/dev/stderr" }' 2>"$OUT/goals.count"
  if [ -s "$OUT/checkin.txt" ]; then
    awk '/^peak RSS: / {
      peak = $3; over = $9
      printf "| check-in of the largest file (10,239,999 bytes) | peak RSS | %s MiB | file 9.77 MiB | file + %s MiB | ≤ file + 4 MiB | %s |\n",
        peak, over, over + 0 <= 4 ? "yes" : "**no**"
    }' "$OUT/checkin.txt"
  fi
}

# The site server beside its peers, from zvbench_peers' lines: per work, one
# row for each pairing (ours, peer, goal on commands/s: "all" works, only
# "check-out", or none; a note). Ratios are ours/peer of the medians over the
# rounds, commands/s higher is better and server CPU lower, with the range of
# the ratio over the rounds (the batches of one round run one after another).
server_pairs() {
  cat <<'EOF'
zvsite-fcgi	svnserve	all	
zvsite-cgi	svnserve	all	
zvsite-fcgi-auth	svnserve-auth	all	both with authentication
zvsite-fcgi	webdav	check-out	
zvsite-fcgi	webdav+sync	none	WebDAV file synced and renamed as ours
EOF
}

server_table() {
  local file="$OUT/server.tsv"
  [ -s "$file" ] || return 0
  echo
  echo "Site server beside svnserve (Subversion $(svnserve --version --quiet 2>/dev/null || echo '?')) and"\
    "lighttpd's WebDAV module (lighttpd $(lighttpd -v 2>/dev/null | sed -n 's/^lighttpd\/\([^ ]*\).*/\1/p' | head -n 1)),"
  echo "each started by bench/zvbench_peers on 127.0.0.1; a new connection (svn: a new process) per command."
  echo "Load average (1, 5, 15 min) during the section: ${server_load:-?}. Medians of $server_rounds interleaved"
  echo "rounds; ratios are zvsite/peer, (min–max) their range over the rounds; commands/s higher is better,"
  echo "server CPU per command lower. 8 clients: eight at once, each checking in and locking its own document."
  echo
  echo "| Work | zvsite | Peer | Commands/s zvsite/peer | Server CPU zvsite/peer | Goal | Met |"
  echo "|---|---|---|---|---|---|---|"
  server_pairs | awk -F'\t' -v runs="$file" '
    function sortValues(v, n,    i, j, x) {
      for (i = 2; i <= n; i++) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
        v[j + 1] = x
      }
    }
    function median(key, column,    n, i, v) {
      n = count[key]
      for (i = 1; i <= n; i++) v[i] = value[key, i, column]
      sortValues(v, n)
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    # Range over the rounds of the ratio in column 3 (wall per command:
    # peer/ours, i.e. of commands/s) or 4 (server CPU: ours/peer).
    function range(a, b, column,    i, r, lo, hi) {
      lo = ""; hi = ""
      for (i = 1; i <= count[a] && i <= count[b]; i++) {
        if (value[a, i, column] <= 0 || value[b, i, column] <= 0) continue
        r = column == 3 ? value[b, i, column] / value[a, i, column] : value[a, i, column] / value[b, i, column]
        if (lo == "" || r < lo) lo = r
        if (hi == "" || r > hi) hi = r
      }
      rangeHigh = hi
      return lo == "" ? "" : sprintf(" (%.2f–%.2f)", lo, hi)
    }
    function cpuText(s) { return s >= 1e-3 ? sprintf("%.1f ms", s * 1e3) : sprintf("%.0f µs", s * 1e6) }
    function rateText(wall) { return wall > 0 ? sprintf(1 / wall >= 100 ? "%.0f/s" : "%.1f/s", 1 / wall) : "?" }
    function bytes(b) { return b >= 1024 ? sprintf("%.1f KiB", b / 1024) : sprintf("%d B", b) }
    BEGIN {
      while ((getline line < runs) > 0) {
        if (line ~ /^#/) continue
        nf = split(line, f, "\t")
        if (f[1] == "storage") { store[f[2]] = f[4]; maintained[f[2]] = f[5]; versions = f[3]; continue }
        key = f[1] SUBSEP f[2]
        n = ++count[key]
        for (c = 3; c <= nf; c++) value[key, n, c] = f[c]
        if (!(f[1] in seen)) { seen[f[1]] = 1; works[++nworks] = f[1] }
      }
      met = 0; near = 0; goals = 0
    }
    { ours[NR] = $1; peer[NR] = $2; goal[NR] = $3; note[NR] = $4; pairs = NR }
    END {
      for (w = 1; w <= nworks; w++) {
        work = works[w]
        label = substr(work, 8)
        sub(/\/c1$/, ", 1 client", label)
        sub(/\/c8$/, ", 8 clients", label)
        for (p = 1; p <= pairs; p++) {
          a = work SUBSEP ours[p]; b = work SUBSEP peer[p]
          if (!count[a] || !count[b]) continue
          wallA = median(a, 3); wallB = median(b, 3); cpuA = median(a, 4); cpuB = median(b, 4)
          rate = wallB / wallA
          rateRange = range(a, b, 3); rateHigh = rangeHigh
          cpuRange = cpuB > 0 ? range(a, b, 4) : ""
          goalText = "—"; verdict = ""
          if (goal[p] == "all" || (goal[p] == "check-out" && work ~ /^server\/check-out\//)) {
            goals++
            goalText = "≥ 1.0×"
            # Judged at the precision shown; "within noise" when some round met it.
            if (sprintf("%.2f", rate) + 0 >= 1) { verdict = "yes"; met++ }
            else if (rateHigh >= 1) { verdict = "within noise"; near++ }
            else verdict = "**no**"
          }
          printf "| %s%s | %s %s, CPU %s | %s %s, CPU %s | %.2f×%s | %s | %s | %s |\n", label,
            (note[p] != "" ? " (" note[p] ")" : ""), ours[p], rateText(wallA), cpuText(cpuA), peer[p],
            rateText(wallB), cpuText(cpuB), rate, rateRange,
            (cpuB > 0 ? sprintf("%.2f×%s", cpuA / cpuB, cpuRange) : "—"), goalText, verdict
        }
      }
      # The store: ours (FastCGI; every variant makes the same site) beside the peers.
      if ("zvsite-fcgi" in store) {
        oursText = "zvsite-fcgi " bytes(store["zvsite-fcgi"])
        if (maintained["zvsite-fcgi"] != "-") oursText = oursText ", after maintain " bytes(maintained["zvsite-fcgi"])
        peerText = ""
        for (p = 1; p <= pairs; p++) {
          if (ours[p] != "zvsite-fcgi" || !(peer[p] in store)) continue
          peerText = peerText (peerText != "" ? "; " : "") peer[p] " " bytes(store[peer[p]])
          if (store[peer[p]] > 0) peerText = peerText sprintf(" (zvsite/%s %.2f×)", peer[p], store["zvsite-fcgi"] / store[peer[p]])
        }
        printf "| storage per version (%d versions of a 5 KiB document, one-line edits; du of the store) | %s | %s | — | — | — |  |\n",
          versions, oursText, peerText
      }
      printf "%d %d %d\n", met, near, goals > "/dev/stderr"
    }' 2>"$OUT/server-goals.count"
  echo
  sed -n 's/^# \(.*\)/- \1/p' "$file"
  # The svn programs' own cost, beside the commands they run.
  awk -F'\t' '$2 == "svnserve" && $1 ~ /\/c1$/ { n++; client += $5; wall += $3 }
    END { if (n) printf "- svn and svnmucc: %.1f ms client CPU and %.1f ms wall per command (mean of the one-client batches)\n",
      client / n * 1e3, wall / n * 1e3 }' "$file"
}

[ "$report_only" = 1 ] || measure
if [ ! -f "$OUT/settings" ]; then
  echo "bench.sh: no finished run in $OUT" >&2
  exit 1
fi
source "$OUT/settings"
server_load=""
if [ -f "$OUT/server.settings" ]; then source "$OUT/server.settings"; fi
{
  table
  server_table
} | tee "$OUT/table.md"
read -r met near total <"$OUT/goals.count"
if [ -s "$OUT/server-goals.count" ]; then
  read -r server_met server_near server_total <"$OUT/server-goals.count"
  met=$((met + server_met))
  near=$((near + server_near))
  total=$((total + server_total))
fi
if [ -s "$OUT/checkin.txt" ]; then
  total=$((total + 1))
  grep -q '(target: file size + 4 MiB at most) ok' "$OUT/checkin.txt" && met=$((met + 1))
fi
echo
echo "$met of $total goals met, $near more missed by less than the noise of the runs."
if [ "$met" -lt "$total" ]; then
  echo "For a goal not met, README.md (Performance) says what was tried and what the profile shows."
fi
echo "Every run: $runs_file; the table: $OUT/table.md"

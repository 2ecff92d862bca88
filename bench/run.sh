#!/usr/bin/env bash
# Builds the benchmarks in release mode into build-bench/ and prints one table of figures against
# their floors. Not a test: the figures depend on the machine and on what else it is doing.
#
#   bash bench/run.sh            # everything
#   RUNS=9 bash bench/run.sh     # more or fewer start-ups (default 9)
#   ROUNDS=9 bash bench/run.sh   # more or fewer bridge rounds, program and floor in turn (default 9)
#   ONLY=bridge bash bench/run.sh  # one part only: micro, startup or bridge
#   BENCH_BUILD=build bash bench/run.sh  # an existing build folder (configured with PARCHWAY_BENCH=ON)
#   SKIP_WEB=1 bash bench/run.sh # without the page benchmarks in Chromium (web/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# BENCH_BUILD: an existing build folder with PARCHWAY_BENCH=ON, used as it is configured.
build=${BENCH_BUILD:-$root/build-bench}
out=$build/results
runs=${RUNS:-9}
rounds=${ROUNDS:-9}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

if [[ -z "${BENCH_BUILD:-}" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARCHWAY_BENCH=ON -DPARCHWAY_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target bench_micro bench_bare_window bench_parchway bench_bridge bench_startup \
  parchway_page >/dev/null
rm -rf "$out" && mkdir -p "$out"

# The window benchmarks need a display; a private virtual one when there is none.
gui=()
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then gui=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"); fi

part() { [[ -z "${ONLY:-}" || "${ONLY}" == "$1" ]]; }

if part micro; then
echo "micro benchmarks..." >&2
"$build/bench/bench_micro" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 --benchmark_format=json --benchmark_out="$out/micro.json" \
  --benchmark_out_format=json >/dev/null
fi

if part startup; then
echo "start-up and memory, $runs runs each..." >&2
"${gui[@]}" "$build/bench/bench_startup" --program "$build/bench/bench_parchway" \
  --bare "$build/bench/bench_bare_window" --page "$build/app/parchway.html" --runs "$runs" \
  >"$out/startup.txt"
fi

# The program and its floor take turns, round by round, so that what else the machine does at a
# moment weighs on both alike; the table gives medians and their spread over the rounds.
if part bridge; then
echo "bridge, $rounds rounds of the program and the bare window in turn..." >&2
for ((i = 1; i <= rounds; i++)); do
  storage=$(mktemp -d)
  "${gui[@]}" "$build/bench/bench_bridge" --page "$root/bench/pages/bridge.html" \
    --storage "$storage/program" | sed "s/^REPORT {/REPORT {\"round\":$i,/" >>"$out/bridge.txt"
  "${gui[@]}" "$build/bench/bench_bare_window" --page "$root/bench/pages/bridge.html" \
    --storage "$storage/bare" | sed "s/^REPORT {/REPORT {\"round\":$i,\"bare\":true,/" >>"$out/bridge.txt"
  rm -rf "$storage"
done
fi

if [[ -z "${SKIP_WEB:-}" && -z "${ONLY:-}" ]]; then
  echo "page benchmarks (web/bench)..." >&2
  (cd web && node bench/reader.bench.mjs) >"$out/web.txt" 2>&1 || echo "web/bench failed; see $out/web.txt" >&2
  (cd web && node bench/speech-gap.bench.mjs) >>"$out/web.txt" 2>&1 || echo "web/bench (speech gaps) failed; see $out/web.txt" >&2
fi

{
  echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
    "$(free -g | awk '/^Mem:/ {print $2}') GB memory;" \
    "load average (1, 5, 15 min) at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"
node "$root/bench/table.mjs" "$out"

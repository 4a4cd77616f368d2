#!/usr/bin/env bash
# make bench: the bridge's core path (Google Benchmark), then the real
# program against the raw-WebKitGTK floor programs, interleaved in one
# session (scripts/bench.py). Results in build/bench/REPORT.md.
# Extra arguments go to bench.py (e.g. --runs 7, --compositing).
set -euo pipefail
cd "$(dirname "$0")/.."
bin_dir=$(dirname "${TEMBROLIN_BIN:-build/native/tembrolin}")
out=build/bench
floors=../shared/anchors/perf-floor
mkdir -p "$out"

args=(--bin "$bin_dir" --out "$out")
if [[ -f $floors/Makefile ]]; then
  make -s -C "$floors" BIN="$PWD/build/anchors" >/dev/null
  args+=(--anchors build/anchors)
else
  echo "bench: $floors is missing; measuring the program without the floor comparison"
fi

if [[ -x $bin_dir/core_bench ]]; then
  "$bin_dir/core_bench" --benchmark_min_time=0.3 --benchmark_out="$out/core_bench.json" --benchmark_out_format=json
else
  echo "bench: core_bench is not built (Google Benchmark missing); skipping it"
fi

python3 scripts/bench.py "${args[@]}" "$@"

# Feature benchmarks: each script in scripts/bench.d takes --bin DIR --out DIR
# and writes its own section, build/bench/<name>.md, appended to the report.
for step in scripts/bench.d/*; do
  [[ -x $step ]] || continue
  name=$(basename "${step%.*}")
  echo "bench: $name"
  "$step" --bin "$bin_dir" --out "$out"
  [[ -f $out/$name.md ]] && { echo; cat "$out/$name.md"; } >>"$out/REPORT.md"
done

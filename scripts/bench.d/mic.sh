#!/usr/bin/env bash
# The microphone path per second of audio (mic_bench, Google Benchmark):
# the whole pipeline and its stages from 48 kHz and 44.1 kHz stereo, and the
# resampler against libsamplerate's linear converter on the same input.
# Medians of repeated runs, interleaved so a busy machine weighs on all alike
# (CPU time), in OUT/mic.md; raw results in OUT/mic_bench.json.
#   mic.sh --bin DIR --out DIR [--repetitions N]
set -euo pipefail
bin=build/native out=build/bench reps=5
while (($#)); do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --repetitions) reps=$2; shift 2 ;;
    *) echo "mic.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ ! -x $bin/mic_bench ]]; then
  echo "mic.sh: $bin/mic_bench is not built (Google Benchmark or libsamplerate missing); skipping it"
  exit 0
fi
mkdir -p "$out"
"$bin/mic_bench" --benchmark_min_time=0.2 --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/mic_bench.json" --benchmark_out_format=json >"$out/mic_bench.log" 2>&1

python3 - "$out/mic_bench.json" "$out/mic.md" "$reps" <<'PY'
import json, sys

src, dst, reps = sys.argv[1], sys.argv[2], sys.argv[3]
runs = json.load(open(src))["benchmarks"]
# run_name -> median CPU time of one iteration (one second of audio), in µs
median = {}
for r in runs:
    if r.get("aggregate_name") == "median":
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[r["time_unit"]]
        median[r["run_name"]] = r["cpu_time"] * scale

def us(name):
    return median.get(name)

def cell(v):
    return "n/a" if v is None else f"{v:,.0f} µs"

def times(v):
    return "n/a" if v is None else f"{1e6 / v:,.0f}×"

lines = [
    "## Microphone pipeline",
    "",
    f"CPU time per second of audio, median of {reps} runs; 20 ms buffers from the sound server, "
    "state kept across buffers. × real time: seconds of audio handled per second.",
    "",
    "| input | whole pipeline | × real time | convert | mix to mono | resample to 16 kHz | chunk bytes |",
    "| --- | --- | --- | --- | --- | --- | --- |",
]
for rate, label in ((48000, "48 kHz"), (44100, "44.1 kHz")):
    for s16, fmt in ((0, "float"), (1, "16-bit")):
        p = us(f"BM_Pipeline/rate:{rate}/s16:{s16}")
        lines.append(f"| {label} stereo {fmt} | {cell(p)} | {times(p)} | {cell(us(f'BM_Convert/rate:{rate}/s16:{s16}'))} | "
                     f"{cell(us(f'BM_Mix/rate:{rate}'))} | {cell(us(f'BM_Resample/rate:{rate}'))} | {cell(us('BM_Chunk'))} |")
lines += [
    "",
    "Resampler against libsamplerate's SRC_LINEAR on the same mono input (CPU time per second of audio; "
    "ratio = SRC_LINEAR / ours, above 1 means ours is faster):",
    "",
    "| input | ours (float → 16-bit) | SRC_LINEAR (float → float) | ratio | SRC_LINEAR + src_float_to_short_array | ratio |",
    "| --- | --- | --- | --- | --- | --- |",
]
for rate, label in ((48000, "48 kHz"), (44100, "44.1 kHz")):
    ours = us(f"BM_Resample/rate:{rate}")
    flt = us(f"BM_SrcLinear/rate:{rate}/to_s16:0")
    sht = us(f"BM_SrcLinear/rate:{rate}/to_s16:1")
    ratio = lambda v: "n/a" if None in (v, ours) else f"{v / ours:.2f}"
    lines.append(f"| {label} mono | {cell(ours)} | {cell(flt)} | {ratio(flt)} | {cell(sht)} | {ratio(sht)} |")
open(dst, "w").write("\n".join(lines) + "\n")
PY
echo "mic: $out/mic.md"

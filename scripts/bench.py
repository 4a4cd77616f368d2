#!/usr/bin/env python3
"""Measures the real program (tembrolin-bench) against the raw-WebKitGTK
floor (floor_reply) in one session, interleaved run by run, and writes a
table of medians (min-max) with the ratios ours/floor.

Every program prints "ANCHOR {json}" lines; one parser reads both. Each run
gets a fresh user (config, data and cache folders) and the same environment.
Standard library only.

  bench.py --bin build/native [--anchors build/anchors] [--runs 5]
           [--frames-ms 3000] [--separate-calls 5000] [--floor2] [--out build/bench]
           [--compositing] [--compare OTHER_BUILD] [--start-only]

--compare adds another build's tembrolin-bench (a "before") to the same
interleaved runs, with a ratio column against it. --start-only measures the
start alone: a few round trips and a short frame sampling per run.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

WEB_PROCESS = "WebKitWebProces"  # /proc comm is cut at 15 characters
FRAME_WARMUP = 10  # intervals right after the window is shown, left out


# --- one display for the whole session ----------------------------------------------

class Session:
    """Xvfb on a free display number and a private D-Bus session bus; close()
    ends exactly the processes this started."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(write_fd)
        self.display = ":" + first_line(read_fd, "Xvfb")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(bus)
        self.bus = first_line(bus.stdout.fileno(), "dbus-daemon")
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def first_line(fd, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    text = b""
    os.set_blocking(fd, False)
    while b"\n" not in text:
        if time.monotonic() > deadline:
            raise RuntimeError(what + " did not start")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            raise RuntimeError(what + " closed before answering")
        text += chunk
    return text.split(b"\n", 1)[0].decode().strip()


# --- one run ------------------------------------------------------------------------

def run_once(argv, env, errpath, timeout):
    """Runs one program, returns (spawn epoch ms, exit status, events)."""
    user = tempfile.mkdtemp(prefix="tembrolin-bench-user-")
    penv = dict(env)
    for key, name in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
        penv[key] = os.path.join(user, name)
        os.mkdir(penv[key])
    events = []
    try:
        with open(errpath, "w") as err:
            spawn_ms = time.time() * 1000.0
            p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, env=penv,
                                 cwd=os.path.dirname(argv[0]))
            try:
                for raw in p.stdout:
                    line = raw.decode("utf-8", "replace").strip()
                    if line.startswith("ANCHOR "):
                        events.append(json.loads(line[len("ANCHOR "):]))
                rc = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                rc = None
            finally:
                if p.poll() is None:  # timed out, or this script is being stopped
                    p.kill()
                    p.wait()
            if rc is None:
                rc = p.returncode
    finally:
        shutil.rmtree(user, ignore_errors=True)
    return spawn_ms, rc, events


def percentile(sorted_vals, q):
    return sorted_vals[min(len(sorted_vals) - 1, max(0, int(len(sorted_vals) * q + 0.999999) - 1))]


def figures(spawn_ms, rc, events):
    """The figures of one run, keyed as the table's rows."""
    by = {}
    mem, cpu, dcls = {}, {}, []
    for e in events:
        if e["ev"] == "mem":
            mem[e["phase"]] = e
        elif e["ev"] == "cpu":
            cpu[e["phase"]] = e
        elif e["ev"] == "dcl":
            dcls.append(e)
        elif e["ev"] == "paints":
            by.setdefault("paints_all", []).append(e)
        else:
            by[e["ev"]] = e
    f = {"rc": rc}
    nat, page = by.get("native"), by.get("page")
    if nat and "seq_ia_median_us" in nat:
        f.update(rt_median_us=nat["seq_ia_median_us"], rt_p99_us=nat["seq_ia_p99_us"],
                 rt_max_us=nat["seq_ia_max_us"], rt_first_us=nat["seq_first_gap_us"],
                 rt_first100_us=nat["seq_first100_mean_us"], seq_rate=nat["seq_rate"], par_rate=nat["par_rate"])
    ans = by.get("answer")
    if ans and "median_us" in ans:
        f["answer_median_us"] = ans["median_us"]
    n_calls = 20000
    if page:
        msg = page["msg"]
        f["page_error"] = msg.get("error")
        if "seq" in msg:
            n_calls = msg["seq"]["n"]
            f["page_seq_calls_s"] = msg["seq"]["calls_per_s"]
            f["page_par_calls_s"] = msg["par"]["calls_per_s"]
        sh = msg.get("share")
        if sh and sh["bare_us"]:
            f["bare_us"] = statistics.median(sh["bare_us"])
            f["invoke_us"] = statistics.median(sh["invoke_us"])
            f["share_us"] = statistics.median(i - b for i, b in zip(sh["invoke_us"], sh["bare_us"]))
    start = cpu.get("rt_start") or cpu.get("dcl")
    if start and "mid" in cpu and "end" in cpu:
        f["cpu_seq_us"] = (cpu["mid"]["tree_cpu_ms"] - start["tree_cpu_ms"]) * 1000 / n_calls
        f["cpu_par_us"] = (cpu["end"]["tree_cpu_ms"] - cpu["mid"]["tree_cpu_ms"]) * 1000 / n_calls
        f["ui_cpu_seq_us"] = (cpu["mid"]["ui_cpu_ms"] - start["ui_cpu_ms"]) * 1000 / n_calls
        f["ui_cpu_par_us"] = (cpu["end"]["ui_cpu_ms"] - cpu["mid"]["ui_cpu_ms"]) * 1000 / n_calls
    if "dcl" in cpu:
        f["startup_cpu_ms"] = cpu["dcl"]["tree_cpu_ms"]
    if dcls:
        last = max(dcls, key=lambda d: d["page_epoch_ms"])
        f["windows"] = len(dcls)
        f["dcl_ms"] = last["page_epoch_ms"] - spawn_ms
        f["dcl_since_main_ms"] = max(d["since_main_ms"] for d in dcls)
        f["pre_main_ms"] = f["dcl_ms"] - f["dcl_since_main_ms"]
        for d in dcls:
            f["dcl_%s_ms" % d["win"]] = d["since_main_ms"]
            t = d.get("timing") or {}
            if "origin_epoch_ms" in t:
                f["origin_%s_ms" % d["win"]] = t["origin_epoch_ms"] - d["main_epoch_ms"]
    start_figures(f, by)
    for phase in ("dcl", "frames", "loaded", "end", "end_idle", "second", "second_idle", "events_idle"):
        m = mem.get(phase)
        if not m:
            continue
        f["tree_pss_" + phase + "_mb"] = m["tree_pss_kb"] / 1024
        f["tree_anon_" + phase + "_mb"] = m["tree_anon_kb"] / 1024
        f["ui_pss_" + phase + "_mb"] = m["ui_pss_kb"] / 1024
        webs = [p for p in m["procs"] if p["comm"].startswith(WEB_PROCESS)]
        f["web_pss_" + phase + "_mb"] = sum(p["pss_kb"] for p in webs) / 1024
        net = [p for p in m["procs"] if p["comm"].startswith("WebKitNetwork")]
        f["net_pss_" + phase + "_mb"] = sum(p["pss_kb"] for p in net) / 1024
        if phase == "dcl":
            f["nproc_dcl"] = m["nproc"]
            f["web_procs_dcl"] = len(webs)
        if phase == "end":
            f["ui_peak_rss_mb"] = m["ui_hwm_kb"] / 1024
    for first, second, growth in (("end", "second", "growth"), ("end_idle", "second_idle", "growth_idle"),
                                  ("second_idle", "events_idle", "growth_events")):
        if "tree_pss_" + second + "_mb" in f and "tree_pss_" + first + "_mb" in f:
            for kind in ("pss", "anon"):
                f["tree_%s_%s_mb" % (kind, growth)] = f["tree_%s_%s_mb" % (kind, second)] - f[
                    "tree_%s_%s_mb" % (kind, first)]
    fr = by.get("frames")
    if fr and len(fr["intervals_ms"]) > FRAME_WARMUP + 10:
        iv = sorted(fr["intervals_ms"][FRAME_WARMUP:])
        f.update(frame_median_ms=statistics.median(iv), frame_p95_ms=percentile(iv, 0.95),
                 frame_p99_ms=percentile(iv, 0.99), frame_max_ms=iv[-1],
                 fps=len(iv) / (sum(iv) / 1000.0),
                 frames_late_pct=100.0 * sum(1 for v in iv if v > 25) / len(iv))
    f["timeout"] = "timeout" in by
    f["ok"] = rc == 0 and "rt_median_us" in f and not f.get("page_error") and "tree_pss_dcl_mb" in f
    return f


def start_figures(f, by):
    """The native start-up steps (tembrolin-bench's marks) and each window's
    first frame, in ms since main()."""
    marks = (by.get("marks") or {}).get("marks", [])
    steps = {m["what"]: m["since_main_ms"] for m in marks if m["what"] != "serve"}
    if "main loop runs" in steps:
        f["main_loop_ms"] = steps["main loop runs"]
    serves = [m for m in marks if m["what"] == "serve"]
    if serves:
        f["first_request_ms"] = serves[0]["since_main_ms"]
        f["serve_total_ms"] = sum(m["us"] for m in serves) / 1000
        f["serve_count"] = len(serves)
    drawn = by.get("drawn")
    if drawn:
        f["drawn_mate_ms"] = drawn["msg"]["at_ms"] + drawn["msg"]["origin_epoch_ms"] - drawn["main_epoch_ms"]
    for e in by.get("paints_all", []):
        msg = e.get("msg") or {}
        frames = msg.get("frames_ms") or []
        if frames:
            f["paint_%s_ms" % e["win"]] = frames[0] + msg["origin_epoch_ms"] - e["main_epoch_ms"]


# --- the table ----------------------------------------------------------------------

# key, label, format
ROWS = [
    ("rt_median_us", "round trip, sequential, median (µs)", "{:.0f}"),
    ("rt_p99_us", "round trip, sequential, p99 (µs)", "{:.0f}"),
    ("page_seq_calls_s", "calls/s, sequential", "{:.0f}"),
    ("page_par_calls_s", "calls/s, 8 in flight", "{:.0f}"),
    ("invoke_us", "same page, alternating blocks: invoke (µs per call)", "{:.0f}"),
    ("bare_us", "same page, alternating blocks: bare post the bridge drops (µs per call)", "{:.0f}"),
    ("share_us", "our stack's share of a round trip: invoke − bare (µs)", "{:.0f}"),
    ("answer_median_us", "native answer, handler → WebKit has the reply, median (µs)", "{:.0f}"),
    ("rt_first_us", "warm-up: first round trip (µs)", "{:.0f}"),
    ("rt_first100_us", "warm-up: first 100, mean (µs)", "{:.0f}"),
    ("cpu_seq_us", "tree CPU per call, sequential (µs)", "{:.0f}"),
    ("cpu_par_us", "tree CPU per call, 8 in flight (µs)", "{:.0f}"),
    ("ui_cpu_seq_us", "UI-process CPU per call, sequential (µs)", "{:.0f}"),
    ("ui_cpu_par_us", "UI-process CPU per call, 8 in flight (µs)", "{:.0f}"),
    ("dcl_ms", "start → every window at DOMContentLoaded (ms)", "{:.0f}"),
    ("dcl_since_main_ms", "main() → last DOMContentLoaded received (ms)", "{:.0f}"),
    ("pre_main_ms", "  start → main() (ms)", "{:.0f}"),
    ("main_loop_ms", "  main() → native start-up done, main loop runs (ms)", "{:.0f}"),
    ("first_request_ms", "  main() → first own-scheme request (web process up) (ms)", "{:.0f}"),
    ("serve_total_ms", "  own-scheme requests until then: time serving them (ms)", "{:.1f}"),
    ("serve_count", "  own-scheme requests until then", "{:.0f}"),
    ("dcl_dashboard_ms", "  main() → dashboard's DOMContentLoaded received (ms)", "{:.0f}"),
    ("dcl_mate_ms", "  main() → mascot's DOMContentLoaded received (ms)", "{:.0f}"),
    ("paint_dashboard_ms", "  main() → dashboard's first frame (ms)", "{:.0f}"),
    ("paint_mate_ms", "  main() → mascot's first frame (ms)", "{:.0f}"),
    ("drawn_mate_ms", "  main() → mascot's first frame with her drawn (ms)", "{:.0f}"),
    ("startup_cpu_ms", "tree CPU until then (ms)", "{:.0f}"),
    ("tree_pss_dcl_mb", "tree PSS, every window loaded (MB)", "{:.1f}"),
    ("tree_anon_dcl_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("ui_pss_dcl_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_dcl_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("net_pss_dcl_mb", "  network process PSS (MB)", "{:.1f}"),
    ("web_procs_dcl", "  web processes", "{:.0f}"),
    ("nproc_dcl", "  processes in the tree", "{:.0f}"),
    ("tree_pss_frames_mb", "tree PSS, mascot shown and drawn (MB)", "{:.1f}"),
    ("tree_anon_frames_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("ui_pss_frames_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_frames_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("net_pss_frames_mb", "  network process PSS (MB)", "{:.1f}"),
    ("tree_pss_loaded_mb", "tree PSS, round-trip page loaded, before its calls (MB)", "{:.1f}"),
    ("tree_anon_loaded_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("tree_pss_end_mb", "tree PSS after the round trips (MB)", "{:.1f}"),
    ("tree_anon_end_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("ui_pss_end_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_end_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("net_pss_end_mb", "  network process PSS (MB)", "{:.1f}"),
    ("tree_pss_second_mb", "tree PSS after as many round trips again (MB)", "{:.1f}"),
    ("tree_anon_second_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("ui_pss_second_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_second_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("net_pss_second_mb", "  network process PSS (MB)", "{:.1f}"),
    ("tree_pss_growth_mb", "  tree PSS growth in the second batch (MB)", "{:.1f}"),
    ("tree_anon_growth_mb", "  tree anonymous memory growth in the second batch (MB)", "{:.1f}"),
    ("tree_pss_end_idle_mb", "tree PSS after the round trips and 5 s idle (MB)", "{:.1f}"),
    ("tree_anon_end_idle_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("tree_pss_second_idle_mb", "tree PSS after as many again and 5 s idle (MB)", "{:.1f}"),
    ("tree_anon_second_idle_mb", "  tree anonymous memory (MB)", "{:.1f}"),
    ("ui_pss_second_idle_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_second_idle_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("tree_pss_growth_idle_mb", "  tree PSS growth in the second batch, both after idling (MB)", "{:.1f}"),
    ("tree_anon_growth_idle_mb", "  tree anonymous memory growth in the second batch, both after idling (MB)", "{:.1f}"),
    ("tree_pss_events_idle_mb", "tree PSS after as many events again to the page and 5 s idle (MB)", "{:.1f}"),
    ("ui_pss_events_idle_mb", "  UI process PSS (MB)", "{:.1f}"),
    ("web_pss_events_idle_mb", "  web processes PSS (MB)", "{:.1f}"),
    ("tree_anon_growth_events_mb", "  tree anonymous memory growth in the events (MB)", "{:.1f}"),
    ("ui_peak_rss_mb", "UI process peak RSS (MB)", "{:.1f}"),
    ("frame_median_ms", "mascot frame interval, median (ms)", "{:.1f}"),
    ("frame_p95_ms", "mascot frame interval, p95 (ms)", "{:.1f}"),
    ("frame_p99_ms", "mascot frame interval, p99 (ms)", "{:.1f}"),
    ("frame_max_ms", "mascot frame interval, max (ms)", "{:.1f}"),
    ("fps", "mascot frames per second", "{:.1f}"),
    ("frames_late_pct", "mascot frames later than 25 ms (%)", "{:.1f}"),
]


def values(runs, prog, key):
    return [r[key] for r in runs if r["prog"] == prog and r["ok"] and key in r]


def cell(vals, fmt):
    if not vals:
        return "–"
    return "%s (%s–%s)" % (fmt.format(statistics.median(vals)), fmt.format(min(vals)), fmt.format(max(vals)))


def ratio(runs, key, ours, floor):
    a, b = values(runs, ours, key), values(runs, floor, key) if floor else []
    if not a or not b or statistics.median(b) == 0:
        return "–"
    return "%.2f×" % (statistics.median(a) / statistics.median(b))


def table(runs, progs, against):
    """`against`: the programs ours is divided by, one ratio column each."""
    names = [p["name"] for p in progs]
    head = ["metric"] + names + ["ours / %s" % other for other in against]
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for key, label, fmt in ROWS:
        if not any(values(runs, n, key) for n in names):
            continue
        row = [label] + [cell(values(runs, n, key), fmt) for n in names]
        row += [ratio(runs, key, names[0], other) for other in against]
        out.append("| " + " | ".join(row) + " |")
    return "\n".join(out)


def median_of(runs, prog, key):
    vals = values(runs, prog, key)
    return statistics.median(vals) if vals else None


def goals(runs, floors):
    lines = []
    floor = floors.get(1)
    ours_rt, floor_rt = median_of(runs, "ours", "rt_median_us"), floor and median_of(runs, floor, "rt_median_us")
    if ours_rt and floor_rt:
        r = ours_rt / floor_rt
        lines.append("- Round trip within 1.1× of floor_reply: %.2f× (%.0f vs %.0f µs, sequential median) — %s." % (
            r, ours_rt, floor_rt, "met" if r <= 1.1 else "not met"))
        ours_par, floor_par = median_of(runs, "ours", "page_par_calls_s"), median_of(runs, floor, "page_par_calls_s")
        if ours_par and floor_par:
            lines.append("- With 8 in flight: %.0f vs %.0f calls/s, floor/ours %.2f×." % (
                ours_par, floor_par, floor_par / ours_par))
    ours_dcl, floor_dcl = median_of(runs, "ours", "dcl_ms"), floor and median_of(runs, floor, "dcl_ms")
    if ours_dcl and floor_dcl:
        r = ours_dcl / floor_dcl
        sep = median_of(runs, "ours, separate", "dcl_ms")
        lines.append("- Start to every window's DOMContentLoaded within 1.3× of floor_reply's one window: %.2f× "
                     "(%.0f vs %.0f ms)%s — %s." % (
                         r, ours_dcl, floor_dcl,
                         "; one web process per window %.2f× (%.0f ms)" % (sep / floor_dcl, sep) if sep else "",
                         "met" if r <= 1.3 else "not met"))
    for prog, what in (("ours", "Zib's page in a web process of its own, the others in one (the design)"),
                      ("ours, separate", "one web process per window")):
        pss = median_of(runs, prog, "tree_pss_dcl_mb")
        if pss:
            lines.append("- Tree PSS, %s: %.0f MB against 377 MB for three separate web processes (%.0f%%)." % (
                what, pss, 100 * pss / 377))
    return "\n".join(lines)


def core_bench_lines(path):
    try:
        data = json.load(open(path))
    except (OSError, ValueError):
        return ""
    rows = ["| %s | %.2f |" % (b["name"], b["real_time"] / (1000.0 if b.get("time_unit") == "ns" else 1.0))
            for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    if not rows:
        return ""
    return "\n".join(["| core_bench (no WebKit) | µs per call |", "|---|---|"] + rows)


# --- main ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default="build/native", help="folder of tembrolin-bench")
    ap.add_argument("--anchors", default="", help="folder of the built floor programs; none: no comparison")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames-ms", type=int, default=3000)
    ap.add_argument("--separate-calls", type=int, default=5000,
                    help="round trips per phase without related views (the others make 20,000)")
    ap.add_argument("--floor2", action="store_true",
                    help="also run floor_reply with two windows (two web processes); longer")
    ap.add_argument("--out", default="build/bench")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--compositing", action="store_true",
                    help="leave WEBKIT_DISABLE_COMPOSITING_MODE unset (default: 1 on every side)")
    ap.add_argument("--compare", action="append", default=[], metavar="DIR",
                    help="folder of another build's tembrolin-bench, run as \"before\" in the same interleaved "
                    "runs; may be given again (\"before 2\", ...)")
    ap.add_argument("--start-only", action="store_true",
                    help="measure the start alone: 100 round trips and 300 ms of frames per run")
    a = ap.parse_args()
    if a.start_only:
        a.frames_ms, a.separate_calls = 300, 100

    bench = os.path.abspath(os.path.join(a.bin, "tembrolin-bench"))
    if not os.access(bench, os.X_OK):
        sys.exit("bench.py: %s is not built" % bench)
    calls = ["--calls", "100"] if a.start_only else []
    progs = [
        {"name": "ours", "argv": [bench, "--frames-ms", str(a.frames_ms)] + calls, "env": {}},
        {"name": "ours, separate", "argv": [bench, "--separate", "--frames-ms", str(a.frames_ms),
                                            "--calls", str(a.separate_calls)], "env": {}},
    ]
    against = []
    for i, folder in enumerate(a.compare):
        before = os.path.abspath(os.path.join(folder, "tembrolin-bench"))
        if not os.access(before, os.X_OK):
            sys.exit("bench.py: %s is not built" % before)
        name = "before" if i == 0 else "before %d" % (i + 1)
        progs.append({"name": name, "argv": [before, "--frames-ms", str(a.frames_ms)] + calls, "env": {}})
        against.append(name)
    floors = {}
    floor_bin = os.path.abspath(os.path.join(a.anchors, "floor_reply")) if a.anchors else ""
    if floor_bin and os.access(floor_bin, os.X_OK):
        progs.append({"name": "floor_reply", "argv": [floor_bin], "env": {}})
        floors = {1: "floor_reply"}
        if a.floor2:
            progs.append({"name": "floor_reply ×2", "argv": [floor_bin], "env": {"ANCHOR_WINDOWS": "2"}})
            floors[2] = "floor_reply ×2"
        against += [floors[n] for n in (1, 2) if floors.get(n)]
    else:
        print("bench.py: no floor programs, measuring the program alone", flush=True)

    os.makedirs(a.out, exist_ok=True)
    env = dict(os.environ)
    for k in ("WAYLAND_DISPLAY", "XAUTHORITY", "WEBKIT_DISABLE_COMPOSITING_MODE", "TEMBROLIN_DEVTOOLS"):
        env.pop(k, None)
    if not a.compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env["GDK_BACKEND"] = "x11"

    # Stopped from outside: end the run and the display like at the end.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))

    runs = []
    started = time.monotonic()
    with Session() as s, open(os.path.join(a.out, "runs.jsonl"), "w") as log:
        env.update(DISPLAY=s.display, DBUS_SESSION_BUS_ADDRESS=s.bus)
        # The first program on a new display pays for cold caches: one short
        # run of ours first, not counted.
        run_once([bench, "--frames-ms", "0", "--calls", "100"], env, os.path.join(a.out, "warmup.stderr"),
                 a.timeout)
        for r in range(a.runs):
            for prog in progs:  # interleaved: A B C D A B C D ...
                penv = dict(env, **prog["env"])
                errpath = os.path.join(a.out, "%s-%d.stderr" % (prog["name"].replace(" ", "").replace(",", "-")
                                                                 .replace("×", "x"), r))
                load = float(open("/proc/loadavg").read().split()[0])
                f = figures(*run_once(prog["argv"], penv, errpath, a.timeout))
                f.update(prog=prog["name"], run=r, load1=load)
                runs.append(f)
                log.write(json.dumps(f) + "\n")
                log.flush()
                print("run %d %-15s %s rt=%sµs par=%s/s dcl=%sms pss=%sMB fps=%s load=%.1f" % (
                    r, prog["name"], "ok " if f["ok"] else "FAIL rc=%s" % f["rc"],
                    fmt0(f.get("rt_median_us")), fmt0(f.get("page_par_calls_s")), fmt0(f.get("dcl_ms")),
                    fmt0(f.get("tree_pss_dcl_mb")), fmt0(f.get("fps")), load), flush=True)

    loads = [r["load1"] for r in runs]
    report = [
        "# Benchmark: the program against the raw-WebKitGTK floor",
        "",
        "%d interleaved runs of each program in one session (Xvfb, private D-Bus), %.0f s; "
        "WEBKIT_DISABLE_COMPOSITING_MODE %s on every side; machine load(1) %.1f–%.1f. "
        "Median (min–max) over the runs that completed; a first, short run of ours is not counted." % (
            a.runs, time.monotonic() - started, "unset" if a.compositing else "=1", min(loads), max(loads)),
        "",
        "- ours: tembrolin-bench, the real shell and app with the dashboard and the mascot's window, pages "
        "as built. After every window's DOMContentLoaded the mascot's window is shown for the frame "
        "sampling, then hidden; the dashboard's window then opens a round-trip page on the own scheme, "
        "which calls bench_ping through __SHELL__ and the bridge, timed natively (gaps between arrivals). "
        "Then as many calls again (bench_nop, untimed): the tree's memory after them shows what the first "
        "batch left that keeps growing. After each batch the page also waits 5 s, so what the collectors "
        "and allocators give back on their timers is back. Last, native code sends the page twice as many "
        "events as one batch's calls, all at once.",
        "- ours, separate: the same with no window sharing a web process (the settings window's would be "
        "a third) "
        "(%d round trips per phase instead of 20,000, to keep the session short)." % a.separate_calls,
    ]
    for i, folder in enumerate(a.compare):
        report += ["- %s: the tembrolin-bench of another build (%s), run as ours is." % (
            "before" if i == 0 else "before %d" % (i + 1), folder)]
    if a.start_only:
        report += ["- Start only: each run of ours and before makes 100 round trips and samples 300 ms of frames, "
                   "so the round-trip rows are not comparable with full runs."]
    if floors:
        report += [
            "- floor_reply: one raw WebKitGTK window and view (one web process), a with-reply script message "
            "handler answering at once, its 20,000 + 20,000 round trips right after DOMContentLoaded."
            + (" floor_reply ×2: two such windows (two web processes), the match of ours, separate."
               if 2 in floors else ""),
        ]
    report += [
        "- Mascot frames: requestAnimationFrame intervals in the mate page over %d ms, shown and once she "
        "is first drawn (a 1 px dot moves each frame), first %d left out; the memory after them is with her drawn." % (a.frames_ms, FRAME_WARMUP),
        "- PSS shares library pages among every process that maps them, other programs on the machine "
        "included, so it moves with what else runs; anonymous memory does not.",
        "- Our first round trips follow a navigation to the round-trip page in a running web process; "
        "the floor's follow its first page load.",
        "",
        table(runs, progs, against),
        "",
    ]
    g = goals(runs, floors)
    if g:
        report += ["## Goals", "", g, ""]
    core = core_bench_lines(os.path.join(a.out, "core_bench.json"))
    if core:
        report += [core, ""]
    failed = [r for r in runs if not r["ok"]]
    if failed:
        report += ["%d run(s) failed: %s" % (len(failed), ", ".join(
            "%s #%d rc=%s%s" % (r["prog"], r["run"], r["rc"], " (timeout)" if r["timeout"] else "")
            for r in failed)), ""]
    text = "\n".join(report)
    with open(os.path.join(a.out, "REPORT.md"), "w") as out:
        out.write(text)
    print("\n" + text)
    return 1 if len(failed) == len(runs) else 0


def fmt0(v):
    return "-" if v is None else "%.0f" % v


if __name__ == "__main__":
    sys.exit(main())

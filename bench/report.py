#!/usr/bin/env python3
"""Turns one bench run into its table, its picture and its key=value figures.

Reads the transport measurements (oxa-bench's JSON) and the in-service costs (scene_bench's
Google Benchmark JSON); writes results.txt (the table and the figures), figures.txt (the
figures alone) and bench.svg (latency distributions, throughput against reporters) into the
output folder, prints the table and the targets, and ends with one key=value line per figure.

A figure measured in every repetition is printed as three lines: `KEY=MEDIAN`, `KEY.min=MIN`
and `KEY.max=MAX` over the repetitions of the run; the table shows it as "median (min–max)".
A figure made once (a total such as lost_events, a cost from scene_bench, a ratio of two
medians such as ratio.handled_16_vs_1) is the one line `KEY=VALUE`. "n/a" is a figure the run
could not make.
"""

import argparse
import json
import math
import os
import platform
import sys

FLOOD = (1, 4, 16)
ENTRIES = (1, 100, 1000, 10241)

SINKS = ("file", "devnull", "pipe")

# The targets, read against the medians of this run: each is reported met or MISSED, and none
# fails the run. The ratios against the fair floors (each doing the whole required work of its
# call) are the ones held to targets; the old ratios against the bare baselines and the old
# floors (lines formatted once, no foreground query, no node) stay in the table and the figures,
# for comparison.
TARGETS = [(f"ratio.notify_vs_floor.{s}", "<=", 1.1) for s in SINKS] + [
    ("ratio.host_cpu_per_event_vs_floor", "<=", 1.2),
    ("ratio.trace_int_off_vs_check_floor", "<=", 1.5),
    ("ratio.handled_vs_fair_floor.1", ">=", 0.8),
    ("ratio.handled_16_vs_1", ">=", 0.8),
    ("ratio.ping_vs_raw_pingpong", "<=", 1.2),
    ("ratio.ping_p99_under_flood_vs_raw", "<=", 3),
    ("ratio.event_to_node_p99_vs_raw_chain", "<=", 1.5),
    ("ratio.first_call_vs_raw", "<=", 1.5),
    ("lost_events", "==", 0),
    ("idle_cpu_percent", "<", 0.1),
    ("rss_kib.rise", "<=", 4096),
]
TESTS = {"<=": lambda v, t: v <= t, ">=": lambda v, t: v >= t, "<": lambda v, t: v < t,
         "==": lambda v, t: v == t}


def ratio(a, b):
    return a / b if a is not None and b else None


def scene_costs(path):
    """cost.* figures in ns from scene_bench's JSON."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    by_name = {r["name"]: r["real_time"] * scale[r.get("time_unit", "ns")] for r in runs
               if r.get("run_type", "iteration") == "iteration"}
    costs = {}
    for n in ENTRIES:
        costs[f"cost.check_foreground_ns.{n}"] = by_name.get(f"BM_CheckForegroundFullLaunchMemory/{n}")
        costs[f"cost.remember_package_ns.{n}"] = by_name.get(f"BM_RememberPackage/{n}/manual_time")
    for name, key in (("BM_TraceCheckFloor", "check_floor"), ("BM_TraceIntOff", "int_off"),
                      ("BM_TraceNameOff", "name_off"), ("BM_TraceIntOtherTagOn", "int_other_tag_on"),
                      ("BM_TraceIntOn", "int_on")):
        costs[f"cost.trace_{key}_ns"] = by_name.get(name)
    costs["ratio.trace_int_off_vs_check_floor"] = ratio(costs["cost.trace_int_off_ns"],
                                                        costs["cost.trace_check_floor_ns"])
    return costs


def key_figures(t, costs):
    """Every printed figure: key -> (median, min, max); min and max are None for a figure made
    once."""
    g = t.get
    spread = lambda key: (g(key), g(key + ".min"), g(key + ".max"))
    once = lambda v: (v, None, None)
    k = {}
    ratios = ["notify_vs_raw_send"] + [f"notify_vs_floor{f}.{s}" for s in SINKS
                                       for f in ("", "_once")] + \
             ["ping_vs_raw_pingpong", "ping_p99_under_flood_vs_raw",
              "ping_p99_under_flood_vs_blocking_flood"]
    ratios += [f"handled_vs_{b}.{n}" for n in FLOOD
               for b in ("raw_stream", "fair_floor", "quiet_floor")]
    ratios += ["host_cpu_per_event_vs_raw", "host_cpu_per_event_vs_floor",
               "host_cpu_per_event_vs_floor_once", "dbus_vs_notify"]
    ratios += [f"event_to_node_{p}_vs_{c}_chain" for p in ("p50", "p99") for c in ("raw", "bare")]
    ratios += ["first_call_vs_raw", "first_call_vs_bare_connect"]
    for r in ratios:
        k["ratio." + r] = spread("paired." + r)
    for n in FLOOD:
        k[f"handled_per_s.{n}"] = spread(f"handled_per_s.{n}")
        k[f"fair_floor_per_s.{n}"] = spread(f"fair_floor_per_s.{n}")
        k[f"quiet_floor_per_s.{n}"] = spread(f"quiet_floor_per_s.{n}")
    k["ratio.handled_16_vs_1"] = once(ratio(g("handled_per_s.16"), g("handled_per_s.1")))
    for p in ("p50", "p99"):
        k[f"latency.event_to_node_{p}_us"] = spread(f"event_to_node.rep_{p}_us")
        k[f"latency.raw_chain_{p}_us"] = spread(f"raw_event_to_node.rep_{p}_us")
        k[f"latency.bare_chain_{p}_us"] = spread(f"bare_event_to_node.rep_{p}_us")
    k["latency.ping_under_flood_p99_us"] = spread("ping_under_flood.rep_p99_us")
    k["latency.raw_ping_under_flood_p99_us"] = spread("raw_ping_under_flood.rep_p99_us")
    k["latency.raw_ping_under_blocking_flood_p99_us"] = \
        spread("raw_ping_under_blocking_flood.rep_p99_us")
    k["latency.first_call_us"] = spread("first_call.rep_p50_us")
    k["latency.raw_first_call_us"] = spread("raw_first_call.rep_p50_us")
    k["latency.bare_first_call_us"] = spread("bare_first_call.rep_p50_us")
    k["dlopen_ms"] = spread("dlopen_ms")
    k["lost_events"] = once(g("lost_events"))
    k["refused_events"] = once(g("refused_events"))
    k.update({key: once(v) for key, v in costs.items()})
    for key in ("idle_cpu_percent", "rss_kib.start", "rss_kib.full_launch_memory", "rss_kib.rise"):
        k[key] = spread(key)
    return k


def key_lines(k):
    lines = []
    for key, (v, lo, hi) in k.items():
        lines.append(f"{key}={fmt(v, 4)}")
        if lo is not None or hi is not None:
            lines += [f"{key}.min={fmt(lo, 4)}", f"{key}.max={fmt(hi, 4)}"]
    return lines


def with_range(figure):
    v, lo, hi = figure
    return fmt(v) + (f" ({fmt(lo)}–{fmt(hi)})" if lo is not None and hi is not None else "")


def target_lines(k):
    lines = ["targets (read against the medians, never failing the run):"]
    for key, op, target in TARGETS:
        v = k.get(key, (None,))[0]
        verdict = "n/a" if v is None else ("met" if TESTS[op](v, target) else "MISSED")
        lines.append(f"  {key} {op} {target:g}: {with_range(k.get(key, (None, None, None)))} "
                     f"{verdict}")
    return lines


def fmt(v, digits=3):
    if v is None:
        return "n/a"
    if isinstance(v, float) and (abs(v) >= 1000 or (v.is_integer() and abs(v) >= 100)):
        return f"{v:.0f}"
    return f"{v:.{digits}g}" if isinstance(v, float) else str(v)


def table(t, k):
    """Rows of figure, this project, baseline and the ratio as "median (min–max)" of the runs."""
    g = t.get
    us = lambda key: f"{fmt(g(key + '.mean_us'))} mean, {fmt(g(key + '.p50_us'))} / " \
                     f"{fmt(g(key + '.p99_us'))} p50/p99 µs"
    sinks = {"file": "a file", "devnull": "/dev/null", "pipe": "a drained pipe"}
    rows = [
        ("notifyChange back to back (ratio of means)", us("notify_call"),
         f"send of {fmt(g('message_bytes'))} B: " + us("raw_send"), "ratio.notify_vs_raw_send"),
    ]
    for sink, where in sinks.items():
        pool = "" if sink == "file" else "." + sink
        guard = " with SIGPIPE held" if sink == "pipe" else ""
        rows.append((f"notifyChange, log on {where}, vs its floor", us("notify_call" + pool),
                     f"send + the line stamped and written{guard}: " + us("notify_floor" + pool),
                     f"ratio.notify_vs_floor.{sink}"))
        rows.append(("  against the old floor, its line formatted once", "",
                     "send + one write of the line: " + us("notify_floor_once" + pool),
                     f"ratio.notify_vs_floor_once.{sink}"))
    rows += [
        ("two-way PING round trip (ratio of p50)", us("ping"), "ping-pong: " + us("raw_pingpong"),
         "ratio.ping_vs_raw_pingpong"),
        ("PING while 4 reporters flood (ratio of p99)", us("ping_under_flood"),
         "ping-pong, 4 refused senders: " + us("raw_ping_under_flood"),
         "ratio.ping_p99_under_flood_vs_raw"),
        ("  against 4 bare senders that sleep on a full socket", "",
         "ping-pong: " + us("raw_ping_under_blocking_flood"),
         "ratio.ping_p99_under_flood_vs_blocking_flood"),
    ]
    for n in FLOOD:
        rows.append((f"handled/s, {n} flooding reporter(s)",
                     f"{with_range(k[f'handled_per_s.{n}'])} (offered "
                     f"{fmt(g(f'offered_per_s.{n}'))}, {fmt(g(f'host_threads.{n}'))} host threads)",
                     f"epoll receiver: {fmt(g(f'raw_received_per_s.{n}'))}",
                     f"ratio.handled_vs_raw_stream.{n}"))
        rows.append((f"  against the fair floor, {n} reporter(s)", "",
                     f"refused senders, receiver doing the host's work: "
                     f"{with_range(k[f'fair_floor_per_s.{n}'])} "
                     f"(offered {fmt(g(f'fair_offered_per_s.{n}'))})",
                     f"ratio.handled_vs_fair_floor.{n}"))
        rows.append((f"  against the old floor, {n} reporter(s)", "",
                     f"refused senders, quiet receiver: "
                     f"{with_range(k[f'quiet_floor_per_s.{n}'])} "
                     f"(offered {fmt(g(f'quiet_offered_per_s.{n}'))})",
                     f"ratio.handled_vs_quiet_floor.{n}"))
    rows += [
        ("handled/s with 16 reporters / with 1", "", "", "ratio.handled_16_vs_1"),
        ("host CPU per event, steady load",
         f"{fmt(g('host_cpu_per_event_us'))} µs, {fmt(g('host_switches_per_event'))} switches",
         f"{fmt(g('raw_cpu_per_event_us'))} µs, {fmt(g('raw_switches_per_event'))} switches",
         "ratio.host_cpu_per_event_vs_raw"),
        ("  against the floor that logs its line and asks the foreground", "",
         f"{fmt(g('floor_cpu_per_event_us'))} µs, {fmt(g('floor_switches_per_event'))} switches",
         "ratio.host_cpu_per_event_vs_floor"),
        ("  against the old floor, its line formatted once", "",
         f"{fmt(g('floor_once_cpu_per_event_us'))} µs, "
         f"{fmt(g('floor_once_switches_per_event'))} switches",
         "ratio.host_cpu_per_event_vs_floor_once"),
        ("one-way D-Bus call vs notifyChange (means)", us("dbus_call"), us("notify_call"),
         "ratio.dbus_vs_notify"),
        ("event to driver node, steady (ratio of p99)", us("event_to_node"),
         "log line, foreground, node open and write, reader: " + us("raw_event_to_node"),
         "ratio.event_to_node_p99_vs_raw_chain"),
        ("  the same, ratio of p50", "", "", "ratio.event_to_node_p50_vs_raw_chain"),
        ("  against the old chain (ratio of p99)", "",
         "process, then thread hop: " + us("bare_event_to_node"),
         "ratio.event_to_node_p99_vs_bare_chain"),
        ("  of which: call to sendAppInfo", us("event_to_service"), "", None),
        ("  of which: sendAppInfo to the node", us("service_to_node"), "", None),
        ("a new process's first event (ratio of p50)", us("first_call"),
         "first log line + connect + send: " + us("raw_first_call"), "ratio.first_call_vs_raw"),
        ("  against the old floor", "", "connect + send: " + us("bare_first_call"),
         "ratio.first_call_vs_bare_connect"),
        ("  dlopen of liboxa.so", f"{with_range(k['dlopen_ms'])} ms", "", None),
        ("lost / refused events", f"{fmt(g('lost_events'))} / {fmt(g('refused_events'))}", "",
         None),
        ("idle host CPU", f"{with_range(k['idle_cpu_percent'])} % over "
                          f"{fmt(g('idle_window_s'))} s", "", None),
        ("host RSS: start / full launch memory / rise",
         f"{fmt(g('rss_kib.start'))} / {fmt(g('rss_kib.full_launch_memory'))} / "
         f"{with_range(k['rss_kib.rise'])} KiB ({fmt(g('launch_memory_entries'))} entries)", "",
         None),
    ]
    for n in ENTRIES:
        rows.append((f"check foreground / remember, {n} remembered",
                     f"{fmt(k[f'cost.check_foreground_ns.{n}'][0])} / "
                     f"{fmt(k[f'cost.remember_package_ns.{n}'][0])} ns", "", None))
    rows.append(("trace marker, tracing off: ATRACE_INT / ATRACE_NAME",
                 f"{fmt(k['cost.trace_int_off_ns'][0])} / {fmt(k['cost.trace_name_off_ns'][0])} ns",
                 f"one load and test: {fmt(k['cost.trace_check_floor_ns'][0])} ns",
                 "ratio.trace_int_off_vs_check_floor"))
    rows.append(("trace marker, tracing on: ATRACE_INT to the marker file",
                 f"{fmt(k['cost.trace_int_on_ns'][0])} ns", "", None))
    head = ("figure", "this project", "bare baseline, same run", "ratio: median of runs (range)")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(3)]
    lines = ["| " + " | ".join(h.ljust(widths[i]) if i < 3 else h for i, h in enumerate(head)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|---|"]
    for r in rows:
        cells = [str(r[i]).ljust(widths[i]) for i in range(3)]
        cells.append(with_range(k[r[3]]) if r[3] else "")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def machine():
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    return (f"{os.cpu_count()} CPUs, {platform.system()} {platform.release()}; "
            f"load average {load} at the end of the run")


# The picture: empirical distributions of the per-call latencies (log time axis) and handled
# events per second against the number of reporters.
COLOURS = ["#1f77b4", "#aec7e8", "#d62728", "#ff9896", "#2ca02c", "#98df8a", "#9467bd",
           "#17becf", "#ff7f0e", "#ffbb78"]


def svg(t, samples, path):
    w, h, pad = 1100, 460, 60
    pw = (w - 3 * pad) / 2
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{w}" height="{h}" fill="white"/>']
    series = [("notifyChange", "notify_call"), ("bare send", "raw_send"),
              ("PING", "ping"), ("bare ping-pong", "raw_pingpong"),
              ("event to node", "event_to_node"), ("bare two-hop chain", "raw_event_to_node"),
              ("D-Bus call", "dbus_call"), ("notifyChange floor (file)", "notify_floor"),
              ("PING under flood", "ping_under_flood"),
              ("bare ping-pong under flood", "raw_ping_under_flood")]
    values = [v for _, key in series for v in samples.get(key, []) if v > 0]
    lo = math.log10(max(min(values), 0.05)) if values else -1
    hi = math.log10(max(values)) if values else 3
    lo, hi = math.floor(lo), math.ceil(hi)
    x0, y0 = pad, h - pad
    px = lambda v: x0 + (math.log10(max(v, 10 ** lo)) - lo) / (hi - lo) * pw
    py = lambda q: y0 - q * (h - 2 * pad)
    out.append(f'<text x="{x0}" y="{pad - 25}" font-size="14">Latency distributions '
               '(share of calls at or below)</text>')
    out.append(f'<rect x="{x0}" y="{pad}" width="{pw}" height="{h - 2 * pad}" fill="none" '
               'stroke="#999"/>')
    for e in range(lo, hi + 1):
        out.append(f'<line x1="{px(10 ** e)}" y1="{pad}" x2="{px(10 ** e)}" y2="{y0}" '
                   'stroke="#eee"/>')
        out.append(f'<text x="{px(10 ** e)}" y="{y0 + 15}" text-anchor="middle">{10 ** e:g} µs</text>')
    for q in (0, 0.25, 0.5, 0.75, 0.99):
        out.append(f'<line x1="{x0}" y1="{py(q):.1f}" x2="{x0 + pw}" y2="{py(q):.1f}" '
                   'stroke="#eee"/>')
        out.append(f'<text x="{x0 - 5}" y="{py(q) + 4:.1f}" text-anchor="end">{q:g}</text>')
    for i, (label, key) in enumerate(series):
        data = sorted(samples.get(key, []))
        if not data:
            continue
        step = max(1, len(data) // 400)
        points = " ".join(f"{px(v):.1f},{py((j + 1) / len(data)):.1f}"
                          for j, v in enumerate(data) if j % step == 0 or j == len(data) - 1)
        out.append(f'<polyline points="{points}" fill="none" stroke="{COLOURS[i]}" '
                   'stroke-width="2"/>')
        out.append(f'<text x="{x0 + 10}" y="{pad + 15 + 15 * i}" fill="{COLOURS[i]}">{label}</text>')

    x1 = 2 * pad + pw
    rates = [t.get(f"{key}.{n}") or 0 for n in FLOOD
             for key in ("handled_per_s", "raw_received_per_s", "fair_floor_per_s")]
    top = max(rates + [1]) * 1.1
    qx = lambda i: x1 + (i + 0.5) / len(FLOOD) * pw
    qy = lambda r: y0 - r / top * (h - 2 * pad)
    out.append(f'<text x="{x1}" y="{pad - 25}" font-size="14">Events per second against '
               'flooding reporters</text>')
    out.append(f'<rect x="{x1}" y="{pad}" width="{pw}" height="{h - 2 * pad}" fill="none" '
               'stroke="#999"/>')
    for i, n in enumerate(FLOOD):
        out.append(f'<text x="{qx(i)}" y="{y0 + 15}" text-anchor="middle">{n}</text>')
    for frac in (0.25, 0.5, 0.75, 1.0):
        r = top / 1.1 * frac
        out.append(f'<text x="{x1 - 5}" y="{qy(r) + 4:.1f}" text-anchor="end">{r / 1e3:.0f}k</text>')
    for j, (label, key, colour) in enumerate((("handled by the service", "handled_per_s", COLOURS[0]),
                                              ("bare epoll receiver", "raw_received_per_s",
                                               COLOURS[2]),
                                              ("fair floor (refused senders)", "fair_floor_per_s",
                                               COLOURS[4]))):
        pts = [(qx(i), qy(t.get(f"{key}.{n}") or 0)) for i, n in enumerate(FLOOD)]
        out.append('<polyline points="' + " ".join(f"{a:.1f},{b:.1f}" for a, b in pts) +
                   f'" fill="none" stroke="{colour}" stroke-width="2"/>')
        out += [f'<circle cx="{a:.1f}" cy="{b:.1f}" r="4" fill="{colour}"/>' for a, b in pts]
        out.append(f'<text x="{x1 + 10}" y="{pad + 15 + 15 * j}" fill="{colour}">{label}</text>')
    out.append(f'<text x="{x1 + pw / 2}" y="{y0 + 35}" text-anchor="middle">reporter '
               'processes</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--transport", required=True)
    p.add_argument("--scene", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    with open(a.transport) as f:
        run = json.load(f)
    t = run["figures"]
    k = key_figures(t, scene_costs(a.scene))
    lines = table(t, k)
    kv = key_lines(k)
    header = [f"machine: {machine()}", "run: bench/run" + (" --quick" if t.get("quick") else "")]
    targets = target_lines(k)
    with open(os.path.join(a.out, "results.txt"), "w") as f:
        f.write("\n".join(header + [""] + lines + [""] + targets + [""] + kv) + "\n")
    with open(os.path.join(a.out, "figures.txt"), "w") as f:
        f.write("\n".join(kv) + "\n")
    picture = os.path.join(a.out, "bench.svg")
    svg(t, run["samples"], picture)
    print("\n".join(header + [""] + lines + [""] + targets))
    print(f"results: {os.path.join(a.out, 'results.txt')}, {a.transport}, {a.scene}")
    print(f"picture: {picture}")
    print("\n".join(kv))
    missing = [key for key, v in k.items() if v[0] is None]
    if missing:
        print("no figure for: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Plays scenarios of the simulated device against a real orvexa-host: labelled sessions.

Each scenario runs on a fresh temporary service directory and device root of its own, with a
host in debug mode from the start that samples every 100 ms, a reporting process per process
that the scenario names, and the device's foreground and GPU utilization set on time. Its
session folder gets the host's log (service.log), the labels (labels.txt), the GPU trace the
device gave (gpu.txt), the driver node's commands (kel_events.log) and the scenario itself
(scenario.scn). Several scenarios run at once, each in a process of its own.

Usage: play.py --bin BUILD/bin [--out DIR] [--jobs N] [SCENARIO...]
SCENARIO is a name in tools/scenarios/ or a path; none means the whole library.
"""

import argparse
import collections
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import codes
import device_paths
import gpu_trace
import loglines
import scenario_file
import session_files
from device import (SERVICE, DemoError, Device, Host, Programs, Reporter, Stopped,
                    stop_on_signals, wait_until)

LIBRARY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                        "scenarios"))
SAMPLING_INTERVAL_MS = 100
SETTLE_TIMEOUT = 20
# Before a foreground change, the device's state; after it, what the new application shows.
_ORDER = {"foreground": 0, "gpu": 1, "event": 2, "end": 3}


def library_names():
    return sorted(n[:-4] for n in os.listdir(LIBRARY) if n.endswith(".scn"))


def scenario_path(name):
    if os.sep in name or name.endswith(".scn"):
        return name
    return os.path.join(LIBRARY, f"{name}.scn")


class Played:
    """What one run of a scenario did, in wall-clock time."""

    def __init__(self):
        self.t0 = None  # epoch seconds of the scenario's time 0
        self.end = None
        self.performed = {}  # scenario time -> epoch seconds of the first thing done then
        self.sent = collections.Counter()  # (source, state, pid) -> events sent

    def wall(self, t):
        """The wall-clock moment of scenario time t: when what was due at t was done, or
        t seconds after the start."""
        return self.performed.get(t, self.t0 + t)


def _timeline(scenario, samples):
    items = [(a.time, _ORDER[a.kind], n, a.kind, a) for n, a in enumerate(scenario.actions)]
    items += [(t, _ORDER["gpu"], n, "gpu", util) for n, (t, util) in enumerate(samples[1:])]
    items.append((scenario.duration, _ORDER["end"], 0, "end", None))
    return [(t, kind, what) for t, _, _, kind, what in sorted(items, key=lambda i: i[:3])]


def _play_timeline(scenario, samples, device, reporters, played):
    start = time.monotonic()
    played.t0 = time.time()
    for t, kind, what in _timeline(scenario, samples):
        delay = start + t - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        now = time.time()
        played.performed.setdefault(t, now)
        if kind == "foreground":
            device.set_foreground(what.package)
        elif kind == "gpu":
            device.set_gpu(what)
        elif kind == "event":
            reporter = reporters[what.process]
            reporter.send(what.source, what.state)
            played.sent[(what.source, what.state, reporter.pid)] += 1
        else:
            played.end = now


def _wait_for_log(host, played):
    """Until the log holds every event sent and a GPU sample after the end."""
    end_ms = session_files.cut_to_ms(played.end)

    def complete():
        if host.process.poll() is not None:
            raise DemoError(f"orvexa-host exited with status {host.process.returncode}")
        lines = host.service_lines()
        event = loglines.lead(loglines.EVENT)
        logged = collections.Counter(l.text for l in lines if l.text.startswith(event))
        for (source, state, pid), count in played.sent.items():
            if logged[loglines.EVENT % (source, state, pid)] < count:
                return False
        sample = loglines.lead(loglines.GPU_SAMPLE)
        return any(l.time >= end_ms and l.text.startswith(sample) for l in lines)

    wait_until(complete, SETTLE_TIMEOUT, "the host to log every event sent and a sample "
               "after the end")


def _labels(scenario, played):
    labels = []
    floor = played.t0
    for l in sorted(scenario.labels, key=lambda l: l.start):
        start = max(played.wall(l.start), floor)
        end = max(played.wall(l.end), start + 0.001)
        labels.append(session_files.Label(start, end, l.label, l.package))
        floor = end
    return labels


def write_session(folder, scenario, played, host_log, device):
    os.makedirs(folder, exist_ok=True)
    log_path, labels_path, gpu_path = session_files.session_paths(folder)
    shutil.copy(host_log, log_path)
    session_files.write_labels(labels_path, _labels(scenario, played),
                               f"scenario {scenario.name}: {scenario.description}")
    session_files.write_gpu(gpu_path, device.gpu_trace())
    # The node's log exists once the driver made its node; a copy of an earlier run must not
    # stand in for it.
    commands = os.path.join(folder, "kel_events.log")
    if os.path.exists(device.path(device_paths.KEL_EVENTS_LOG)):
        shutil.copy(device.path(device_paths.KEL_EVENTS_LOG), commands)
    elif os.path.exists(commands):
        os.remove(commands)
    shutil.copy(scenario.path, os.path.join(folder, "scenario.scn"))


def play(scenario, bin_dir, folder, emulator=()):
    """Plays one scenario; returns a line that says what it did. Raises DemoError."""
    samples = gpu_trace.samples(scenario)
    work = tempfile.mkdtemp(prefix=f"oxa-scenario-{scenario.name}-")
    env = dict(os.environ, OXA_BINDER_DIR=os.path.join(work, "binder"),
               OXA_DEVICE_ROOT=os.path.join(work, "device"))
    env.pop("OXA_LOG_STDERR", None)
    programs = Programs(bin_dir, env, work, emulator)
    try:
        device = Device(env["OXA_DEVICE_ROOT"])
        device.set_foreground(scenario.foreground_at_start())
        device.set_gpu(samples[0][1])
        host = Host(programs, debug=True)
        interval = programs.run("service", "call", SERVICE, str(codes.SET_SAMPLING_INTERVAL),
                                "i32", str(SAMPLING_INTERVAL_MS))
        if interval.returncode != 0:
            raise DemoError(f"cannot set the interval: {interval.stdout}{interval.stderr}")
        reporters = {name: Reporter(programs, name) for name in scenario.processes()}
        played = Played()
        _play_timeline(scenario, samples, device, reporters, played)
        _wait_for_log(host, played)
        write_session(folder, scenario, played, host.log_path, device)
        commands = len(device.driver_commands())
        return (f"{scenario.name}: {scenario.duration:g} s, {sum(played.sent.values())} events,"
                f" {host.gpu_samples()} GPU samples, {commands} driver commands -> {folder}")
    finally:
        programs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


def _run_one(args, name):
    try:
        scenario = scenario_file.load(scenario_path(name))
    except scenario_file.ScenarioError as e:
        print(f"scenario refused: {e}", file=sys.stderr)
        return 2
    try:
        print(play(scenario, args.bin, os.path.join(args.out, scenario.name),
                   shlex.split(args.emulator)), flush=True)
        return 0
    except DemoError as e:
        print(f"{scenario.name}: failed: {e}", file=sys.stderr)
        return 1


def _run_many(args, names):
    """Each scenario in a child process of its own, at most --jobs at once."""
    waiting = list(names)
    running = []
    status = 0
    try:
        while waiting or running:
            while waiting and len(running) < args.jobs:
                name = waiting.pop(0)
                command = [sys.executable, "-B", os.path.abspath(__file__), "--bin", args.bin,
                           "--out", args.out, "--emulator", args.emulator, name]
                running.append(subprocess.Popen(command))
            done = [p for p in running if p.poll() is not None]
            if not done:
                time.sleep(0.05)
            for child in done:
                if child.returncode != 0 and status == 0:
                    status = 2 if child.returncode == 2 else 1
                running.remove(child)
    finally:
        # A child cleans up after itself on SIGTERM, as on Ctrl-C.
        for child in running:
            child.terminate()
        for child in running:
            child.wait()
    return status


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin/ with the programs")
    parser.add_argument("--out", default="build/sessions", help="the sessions' parent folder")
    parser.add_argument("--jobs", type=int, default=0,
                        help="scenarios run at once (default: all of them)")
    parser.add_argument("--emulator", default="", help="command that runs the programs")
    parser.add_argument("scenarios", nargs="*", metavar="SCENARIO")
    return parser.parse_args()


def main():
    args = parse_args()
    stop_on_signals()
    args.bin = os.path.abspath(args.bin)
    args.out = os.path.abspath(args.out)
    names = args.scenarios or library_names()
    if args.jobs <= 0:
        args.jobs = len(names)
    try:
        if len(names) == 1:
            return _run_one(args, names[0])
        return _run_many(args, names)
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    except Stopped as e:
        return 128 + e.signum


if __name__ == "__main__":
    sys.exit(main())

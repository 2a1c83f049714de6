#!/usr/bin/env python3
"""The demo: one whole device session across real processes.

orvexa-host serves the scene service; skp-notify processes report as the display composer,
a game and system_server do; `service call` changes settings and `dumpsys` shows the scene.
All of it runs on a fresh temporary service directory and device root, which are removed at
the end. The timeline is printed as it happens; the picture, the timeline and every log are
kept in the output folder, which is named at the end. Its last steps replay its own log and
score its own labelled session (session/: the log, the labels and the GPU trace).

Usage: demo.py --bin BUILD/bin [--out FOLDER]
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

import device_paths
import replay_step
import report
import scenario
import tune_step
from device import DemoError, Device, Host, Programs, Stopped, stop_on_signals

PROGRAMS = ("orvexa-host", "skp-notify", "service", "dumpsys", "oxa-replay", "oxa-tune")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin/ with the programs")
    parser.add_argument("--out", default="build/demo", help="where the picture and logs go")
    return parser.parse_args()


def check_programs(bin_dir):
    missing = [p for p in PROGRAMS if not os.access(os.path.join(bin_dir, p), os.X_OK)]
    if missing:
        raise DemoError(f"missing in {bin_dir}: {', '.join(missing)} (build them first)")


def keep_logs(work, device, out):
    for name in sorted(os.listdir(work)):
        if name.endswith(".log"):
            shutil.copy(os.path.join(work, name), os.path.join(out, name))
    for relative in (device_paths.KEL_EVENTS_LOG, device_paths.QMO_CALLS_LOG,
                     device_paths.QMO_OPTIMIZE_COUNT):
        if os.path.exists(device.path(relative)):
            shutil.copy(device.path(relative), os.path.join(out, os.path.basename(relative)))
    shutil.copy(device.trace_marker(), os.path.join(out, replay_step.MARKERS))


def main():
    args = parse_args()
    stop_on_signals()
    out = os.path.abspath(args.out)
    bin_dir = os.path.abspath(args.bin)
    # Files of an earlier run are overwritten; nothing else in the folder is touched.
    os.makedirs(out, exist_ok=True)
    session_folder = os.path.join(out, "session")

    work = tempfile.mkdtemp(prefix="oxa-demo-")
    env = dict(os.environ, OXA_BINDER_DIR=os.path.join(work, "binder"),
               OXA_DEVICE_ROOT=os.path.join(work, "device"))
    env.pop("OXA_LOG_STDERR", None)
    programs = Programs(bin_dir, env, work)
    session = None
    status = 1
    try:
        check_programs(bin_dir)
        device = Device(env["OXA_DEVICE_ROOT"])
        device.set_foreground(scenario.LAUNCHER)
        device.set_gpu(8)
        print(f"session in {work} (service directory and device root, removed at the end)\n")
        timeline = report.Timeline()
        host = Host(programs)
        session = scenario.Session(programs, device, host, timeline)
        try:
            scenario.run(session, host.process.pid)
            status = 0
        finally:
            end = time.time()
            with open(os.path.join(out, "timeline.txt"), "w") as text:
                text.write(timeline.text())
            if session.t0 is not None:
                report.write_svg(os.path.join(out, "timeline.svg"), session, host.log(), end)
            keep_logs(work, device, out)
            # A session that came as far as debug mode is labelled up to the end of its log,
            # which is all that a replay of it can see.
            if session.scored_from is not None:
                tune_step.write_session(session_folder, session, host.log_path,
                                        host.log()[-1].time)
    except DemoError as e:
        print(f"\ndemo failed: {e}", file=sys.stderr)
    except KeyboardInterrupt:
        print("\ndemo interrupted", file=sys.stderr)
        status = 130
    except Stopped as e:
        print(f"\ndemo stopped by signal {e.signum}", file=sys.stderr)
        status = 128 + e.signum
    finally:
        # A second Ctrl-C must not cut the cleanup short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        programs.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    if status == 0:
        status = replay_step.replay_own_log(bin_dir, out)
    if status == 0:
        status = replay_step.write_trace(bin_dir, out)
    if status == 0:
        status = tune_step.score_own_session(bin_dir, session_folder, out)
    if os.path.exists(os.path.join(out, "timeline.svg")):
        print(f"\npicture of the timeline: {os.path.join(out, 'timeline.svg')}")
    print(f"timeline and logs (orvexa-host, reporters, driver node, frame pacing): {out}/")
    if status == 0:
        print("every step did what the service prescribes; no process is left running")
    return status


if __name__ == "__main__":
    sys.exit(main())

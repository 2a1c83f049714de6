#!/usr/bin/env python3
"""Records a labelled session from a running orvexa-host.

The host logs on its stderr. When that is a regular file (`orvexa-host 2>host.log`), the
capture finds it through the process that serves OrvexaService in $OXA_BINDER_DIR; `--log FILE`
names the file instead (on a device: `adb logcat -v threadtime > FILE`). The capture sets the
service's debug mode, then copies what the log gets from then on into OUT/service.log. On the
simulated device ($OXA_DEVICE_ROOT/sim/gpu_utilization) it records the utilization the device
gives into OUT/gpu.txt. Labels come from marks typed while it runs, one a line:

    game [PACKAGE]       the user is playing from now on
    non-game [PACKAGE]   the user is doing something else from now on
    none                 what follows is not scored

Ctrl-D or Ctrl-C ends the capture and the last interval. With `--labels FILE` the labels come
from FILE instead; given for a folder that already holds a session, FILE labels that session
and nothing is recorded.

Usage: capture.py OUT [--labels FILE] [--log FILE] [--bin DIR] [--no-debug]
"""

import argparse
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

import codes
import device_paths
import session_files
from device import SERVICE, Stopped, stop_on_signals

GPU_POLL_S = 0.01
MARKS = ("game", "non-game", "none")


class CaptureError(Exception):
    pass


def host_pid(binder_dir):
    """The pid of the process that serves OrvexaService, from the credentials of its socket."""
    path = os.path.join(binder_dir, SERVICE)
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        try:
            s.connect(path)
        except OSError as e:
            raise CaptureError(f"nothing serves {SERVICE} at {path}: {e.strerror}") from e
        creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[0]


def host_log_path(binder_dir):
    """The host's stderr, when it is a regular file that can be read without taking lines
    from another reader (a pipe or a terminal cannot)."""
    pid = host_pid(binder_dir)
    stderr = f"/proc/{pid}/fd/2"
    try:
        mode = os.stat(stderr).st_mode
        target = os.readlink(stderr)
    except OSError as e:
        raise CaptureError(f"cannot look at the stderr of orvexa-host (pid {pid}): "
                           f"{e.strerror}") from e
    if not stat.S_ISREG(mode):
        raise CaptureError(f"the log of orvexa-host (pid {pid}) goes to {target}, which the "
                           "capture cannot read without taking it from its reader: start the "
                           "host with 2>FILE, or give --log FILE")
    return stderr


class LogFollower(threading.Thread):
    """Copies what a growing log gets from now on into the session's log, whole lines only."""

    def __init__(self, source, copy):
        super().__init__(daemon=True)
        self.source = open(source, "rb")
        self.copy = open(copy, "wb")
        self.stopping = threading.Event()
        end = self.source.seek(0, os.SEEK_END)
        # Starting inside a line would give a broken first line: skip to the next one.
        if end > 0:
            self.source.seek(end - 1)
            self.partial = self.source.read(1) != b"\n"
        else:
            self.partial = False
        self.held = b""

    def drain(self):
        data = self.source.read()
        if not data:
            return False
        data = self.held + data
        if self.partial:
            cut = data.find(b"\n")
            if cut < 0:
                self.held = b""
                return True
            data, self.partial = data[cut + 1:], False
        whole = data.rfind(b"\n") + 1
        self.copy.write(data[:whole])
        self.copy.flush()
        self.held = data[whole:]
        return True

    def run(self):
        while not self.stopping.is_set():
            if not self.drain():
                self.stopping.wait(0.05)
        while self.drain():
            pass
        self.source.close()
        self.copy.close()


class GpuRecorder(threading.Thread):
    """Records each change of the simulated device's utilization with its time."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.steps = []
        self.stopping = threading.Event()

    def read(self):
        try:
            with open(self.path) as f:
                text = f.read().strip()
        except OSError:
            return None
        return int(text) if text.isdigit() and int(text) <= 100 else None

    def run(self):
        while not self.stopping.is_set():
            value = self.read()
            if value is not None and (not self.steps or self.steps[-1].util != value):
                self.steps.append(session_files.GpuStep(time.time(), value))
            self.stopping.wait(GPU_POLL_S)


def read_marks(labels):
    """Marks from stdin until its end; each starts an interval and ends the one before."""
    if sys.stdin.isatty():
        print("type game, non-game (optionally a package) or none, one a line; Ctrl-D or "
              "Ctrl-C ends", file=sys.stderr)
    for raw in sys.stdin:
        now = time.time()
        words = raw.split()
        if not words:
            continue
        if words[0] not in MARKS or len(words) > 2 or (words[0] == "none" and len(words) > 1):
            print(f"capture: '{raw.strip()}' is not a mark: game [PACKAGE], non-game [PACKAGE] "
                  "or none", file=sys.stderr)
            continue
        close_last(labels, now)
        if words[0] != "none":
            labels.append(session_files.Label(now, None, words[0],
                                              words[1] if len(words) > 1 else ""))
        print(f"{session_files.log_time(now)} {words[0]}", file=sys.stderr)


def close_last(labels, when):
    if labels and labels[-1].end is None:
        labels[-1].end = when
        if labels[-1].end <= labels[-1].start:
            labels.pop()


def set_debug(bin_dir):
    service = os.path.join(bin_dir, "service") if bin_dir else shutil.which("service")
    if not service or not os.access(service, os.X_OK):
        raise CaptureError("no service program to set debug mode with (--bin DIR, or "
                           "--no-debug if the service is in debug mode already)")
    call = subprocess.run([service, "call", SERVICE, str(codes.SET_DEBUG_LEVEL), "i32",
                           str(codes.DEBUG_LEVEL_VERBOSE)], capture_output=True, text=True)
    if call.returncode != 0:
        raise CaptureError(f"cannot set debug mode: {call.stdout}{call.stderr}".strip())


def record(args):
    """Records until stdin ends or Ctrl-C; returns the labels marked."""
    log = args.log or host_log_path(os.environ.get("OXA_BINDER_DIR") or default_binder_dir())
    if not args.no_debug:
        set_debug(args.bin)
    os.makedirs(args.out, exist_ok=True)
    log_path, labels_path, gpu_path = session_files.session_paths(args.out)
    follower = LogFollower(log, log_path)
    gpu = None
    gpu_file = os.path.join(os.environ.get("OXA_DEVICE_ROOT") or default_device_root(),
                            device_paths.GPU_UTILIZATION)
    if os.path.exists(gpu_file):
        gpu = GpuRecorder(gpu_file)
        gpu.start()
    follower.start()
    print(f"capturing {log} into {args.out}/", file=sys.stderr)
    labels = []
    try:
        if args.labels:
            sys.stdin.read()  # only the end of stdin counts
        else:
            read_marks(labels)
    except (KeyboardInterrupt, Stopped):
        pass
    close_last(labels, time.time())
    follower.stopping.set()
    follower.join()
    if gpu:
        gpu.stopping.set()
        gpu.join()
        session_files.write_gpu(gpu_path, gpu.steps)
    return labels


def default_binder_dir():
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    return os.path.join(runtime, "oxa-binder") if runtime else f"/tmp/oxa-binder-{os.getuid()}"


def default_device_root():
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    return os.path.join(runtime, "oxa-device") if runtime else f"/tmp/oxa-device-{os.getuid()}"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", metavar="OUT", help="the session's folder")
    parser.add_argument("--labels", help="a labels file in place of typed marks")
    parser.add_argument("--log", help="the host's log file (default: the running host's stderr)")
    parser.add_argument("--bin", help="where the service program is (default: PATH)")
    parser.add_argument("--no-debug", action="store_true",
                        help="leave the service's debug level as it is")
    return parser.parse_args()


def main():
    args = parse_args()
    stop_on_signals()
    log_path, labels_path, _ = session_files.session_paths(args.out)
    try:
        given = session_files.read_labels(args.labels) if args.labels else None
        if given is not None and os.path.exists(log_path):
            labels = given  # a recorded session labelled afterwards
        else:
            labels = record(args)
            if given is not None:
                labels = given
        session_files.write_labels(labels_path, labels, "captured from a running orvexa-host")
    except session_files.FileLineError as e:
        print(f"capture: {e}", file=sys.stderr)
        return 2
    except CaptureError as e:
        print(f"capture: {e}", file=sys.stderr)
        return 1
    print(f"session in {args.out}/: {len(labels)} labelled intervals", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

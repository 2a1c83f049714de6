"""The demo's processes and the simulated device they share.

Every program runs from the build's bin/ with an argument list, never through a shell, in
the session's own OXA_BINDER_DIR and OXA_DEVICE_ROOT. Each child is recorded, dies with the
demo (PR_SET_PDEATHSIG) and is stopped by stop_all() on every way out.
"""

import ctypes
import os
import re
import signal
import subprocess
import time
from dataclasses import dataclass

import codes
import device_paths as paths
import loglines
import session_files

SERVICE = "OrvexaService"

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class DemoError(Exception):
    """A step of the session did not happen as the service prescribes."""


class Stopped(Exception):
    """SIGTERM or SIGHUP: a session ends as on Ctrl-C, through its cleanup."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop_on_signals():
    """Turns SIGTERM and SIGHUP into Stopped, so that the cleanup of `finally` runs."""
    def raise_stopped(signum, frame):
        raise Stopped(signum)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, raise_stopped)


def wait_until(condition, timeout, what):
    """Polls `condition` until it gives a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise DemoError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.01)


class Device:
    """The simulated device directory: the inputs the demo sets and the logs it reads."""

    def __init__(self, root):
        self.root = root
        # (epoch seconds, device path, value) of every input set, for the session's files.
        self.history = []
        # Owner-only, as the host takes no device root that others can reach; makedirs would
        # give the root itself the umask's default mode.
        os.mkdir(root, mode=0o700)
        os.makedirs(self.path(paths.SIM_FOLDER), mode=0o700)
        os.makedirs(self.path(paths.EVENT_NODE_FOLDER), mode=0o700)
        with open(self.path(paths.PROPERTY_FILE), "w") as prop:
            prop.write("# the simulated board\nro.board.platform=sim8450\n")
            # The service's trace markers (graphics) on, into the marker file made here.
            prop.write("debug.atrace.tags.enableflags=0x2\n")
        os.makedirs(os.path.dirname(self.trace_marker()), mode=0o700)
        open(self.trace_marker(), "w").close()

    def trace_marker(self):
        return self.path(paths.TRACE_MARKER)

    def path(self, relative):
        """A path of device_paths under this device's root."""
        return os.path.join(self.root, relative)

    def set_input(self, relative, value):
        """Replaces the file whole: the sampling thread may read it at any moment."""
        folder, name = os.path.split(self.path(relative))
        temporary = os.path.join(folder, f".{name}.new")
        with open(temporary, "w") as out:
            out.write(f"{value}\n")
        os.replace(temporary, self.path(relative))
        self.history.append((time.time(), relative, value))

    def set_foreground(self, package):
        self.set_input(paths.FOREGROUND_PACKAGE, package)

    def set_gpu(self, utilization):
        self.set_input(paths.GPU_UTILIZATION, utilization)

    def gpu_trace(self):
        """Every utilization the device was given, as session_files.GpuStep."""
        return [session_files.GpuStep(when, int(value)) for when, name, value in self.history
                if name == paths.GPU_UTILIZATION]

    def _timed_lines(self, relative):
        """(epoch seconds, text) for each line of a sim log."""
        try:
            with open(self.path(relative)) as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return []
        result = []
        for line in lines:
            stamp, _, text = line.partition(" ")
            try:
                result.append((float(stamp), text))
            except ValueError:
                continue
        return result

    def driver_commands(self):
        return self._timed_lines(paths.KEL_EVENTS_LOG)

    def pacing_calls(self):
        return self._timed_lines(paths.QMO_CALLS_LOG)

    def optimize_count(self):
        try:
            with open(self.path(paths.QMO_OPTIMIZE_COUNT)) as count:
                return int(count.read().strip() or 0)
        except (FileNotFoundError, ValueError):
            return 0


_LOGCAT = re.compile(
    r"^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) +(\d+) +(\d+) ([VDIWEF]) ([^:]*): (.*)$")


@dataclass
class LogLine:
    """One threadtime line of a program's log."""
    time: float  # epoch seconds
    pid: int
    priority: str  # V D I W E F
    tag: str
    text: str


def parse_logcat(text, written=None):
    """Threadtime lines with their times as epoch seconds (local time). The year is the latest
    that puts the last line at or before `written` (default: now, for a log just written)."""
    matches = [m for m in map(_LOGCAT.match, text.splitlines()) if m]
    stamps = [m.group(0)[:18] for m in matches]
    years = session_files.YearTracker(
        session_files.year_of_times(stamps, time.time() if written is None else written))
    lines = []
    for m, stamp in zip(matches, stamps):
        when = session_files.parse_time(stamp, years.year_for(stamp))
        if when is None:
            continue
        lines.append(LogLine(when, int(m.group(7)), m.group(9), m.group(10), m.group(11)))
    return lines


class Programs:
    """Starts the project's programs and keeps every child it started."""

    def __init__(self, bin_dir, env, log_dir, emulator=()):
        self.bin_dir = bin_dir
        self.env = env
        self.log_dir = log_dir
        # A cross build's programs run through the emulator (qemu-aarch64 and its options).
        self.emulator = list(emulator)
        self.children = []

    def path(self, name):
        return os.path.join(self.bin_dir, name)

    def command(self, name, *args):
        return [*self.emulator, self.path(name), *args]

    def run(self, name, *args, timeout=30):
        """Runs a program to its end; its output is returned, never interpreted by a shell."""
        try:
            return subprocess.run(self.command(name, *args), env=self.env, capture_output=True,
                                  text=True, timeout=timeout, preexec_fn=_die_with_parent)
        except subprocess.TimeoutExpired as e:
            raise DemoError(f"{name} {' '.join(args)} did not finish in {timeout} s") from e

    def start(self, name, *args, log_name, stdin=subprocess.DEVNULL, process_name=None):
        """Starts a program in the background with its stderr in LOG_NAME, optionally under
        another process name (the first word of its command line)."""
        log_path = os.path.join(self.log_dir, log_name)
        argv = self.command(name, *args)
        executable = None
        if process_name is not None:
            if self.emulator:
                # The emulator cannot run itself again under a new name, as --as does, so
                # it is started with that name: its command line is the one a reader sees.
                executable, argv[0] = argv[0], process_name
            else:
                argv += ["--as", process_name]
        log = open(log_path, "w")
        try:
            child = subprocess.Popen(argv, executable=executable, env=self.env, stdin=stdin,
                                     stdout=subprocess.DEVNULL, stderr=log,
                                     preexec_fn=_die_with_parent, text=True)
        finally:
            log.close()
        self.children.append(child)
        return child, log_path

    def stop_all(self):
        for child in self.children:
            if child.stdin:
                try:
                    child.stdin.close()
                except OSError:
                    pass
        for child in self.children:
            if child.poll() is None:
                child.terminate()
        deadline = time.monotonic() + 3
        for child in self.children:
            try:
                child.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        self.children = []


class Host:
    """orvexa-host, serving the service; its log tells what the service did.

    With `debug`, the service is in debug mode from the start: through `orvexa-host --debug`
    where the host has it, else by setting the level right after it registered."""

    def __init__(self, programs, debug=False):
        args = ["--debug"] if debug and self._has_debug_option(programs) else []
        self.process, self.log_path = programs.start("orvexa-host", *args,
                                                     log_name="orvexa-host.log")
        wait_until(self._registered, 20, "orvexa-host to register OrvexaService")
        if debug and not args:
            call = programs.run("service", "call", SERVICE, str(codes.SET_DEBUG_LEVEL), "i32",
                                str(codes.DEBUG_LEVEL_VERBOSE))
            if call.returncode != 0:
                raise DemoError(f"cannot set debug mode: {call.stdout}{call.stderr}")

    @staticmethod
    def _has_debug_option(programs):
        usage = programs.run("orvexa-host", "--help")
        return usage.returncode == 0 and "--debug" in usage.stdout

    def _registered(self):
        if self.process.poll() is not None:
            raise DemoError(f"orvexa-host exited with status {self.process.returncode}:\n"
                            + self.log_text())
        return any(l.tag == "orvexa-host" and l.text.startswith("OrvexaService registered")
                   for l in self.log())

    def log_text(self):
        with open(self.log_path) as log:
            return log.read()

    def log(self):
        return parse_logcat(self.log_text())

    def service_lines(self):
        return [l for l in self.log() if l.tag == loglines.TAG]

    def count(self, predicate):
        return sum(1 for l in self.service_lines() if predicate(l.text))

    def gpu_samples(self):
        return self.count(lambda t: t.startswith(loglines.lead(loglines.GPU_SAMPLE)))


class Reporter:
    """A reporting component that lives through the session: skp-notify reading events from
    its stdin, under a process name of its own, all events over one connection."""

    def __init__(self, programs, name):
        self.name = name
        self.process, self.log_path = programs.start(
            "skp-notify", "-", "--linger", "0", process_name=name,
            log_name=f"reporter-{name.replace('/', '_')}.log", stdin=subprocess.PIPE)

    @property
    def pid(self):
        return self.process.pid

    def send(self, source, state, value=0):
        if self.process.poll() is not None:
            raise DemoError(f"reporter {self.name} exited with status {self.process.returncode}")
        self.process.stdin.write(f"{source} {state} {value}\n")
        self.process.stdin.flush()

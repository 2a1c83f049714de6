"""capture.py against a real orvexa-host whose stderr is a file: it finds that log through the
host's socket, sets debug mode, keeps only what the log gets while it runs, records the
simulated device's GPU and turns typed marks into labels; a labels file given afterwards
labels the session, and a bad one is refused with its file and line.

The programs come from OXA_TEST_BIN_DIR (through OXA_TEST_EMULATOR, if set)."""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest

import loglines
import session_files
from device import SERVICE, Device, Host, Programs, parse_logcat, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("OXA_TEST_BIN_DIR")
EMULATOR = shlex.split(os.environ.get("OXA_TEST_EMULATOR", ""))
TIMEOUT = 20


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


@unittest.skipUnless(BIN, "OXA_TEST_BIN_DIR names no build")
class CaptureTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.env = dict(os.environ, OXA_BINDER_DIR=os.path.join(tmp.name, "binder"),
                        OXA_DEVICE_ROOT=os.path.join(tmp.name, "device"))
        self.programs = Programs(BIN, self.env, tmp.name, EMULATOR)
        self.addCleanup(self.programs.stop_all)
        self.device = Device(self.env["OXA_DEVICE_ROOT"])
        self.device.set_gpu(5)
        self.host = Host(self.programs)
        self.out = os.path.join(tmp.name, "session")
        self.log = os.path.join(self.out, session_files.LOG)
        self.tmp = tmp.name

    def capture(self, *args, **kwargs):
        command = [sys.executable, "-B", os.path.join(HERE, "capture.py"), self.out, *args]
        capture = subprocess.Popen(command, env=self.env, text=True, stdin=subprocess.PIPE,
                                   stderr=subprocess.PIPE, **kwargs)
        self.addCleanup(self.stop, capture)
        return capture

    @staticmethod
    def stop(capture):
        """A capture that a failed check left running ends before its folder is removed."""
        if capture.poll() is None:
            capture.terminate()
            capture.communicate()

    def service_lines(self):
        return [l.text for l in parse_logcat(read(self.log)) if l.tag == loglines.TAG]

    def lines(self, fmt):
        """The service's lines of one format in the copy, each as its fields."""
        return [m.groups() for m in map(loglines.pattern(fmt).match, self.service_lines()) if m]

    def test_marks_label_what_the_log_got_while_it_ran(self):
        # The emulator cannot be given to capture's own `service` call: the test sets debug.
        options = ["--bin", BIN]
        if EMULATOR:
            self.programs.run("service", "call", SERVICE, "271828", "i32", "418350")
            options = ["--no-debug"]
        capture = self.capture(*options)
        self.assertIn("capturing", capture.stderr.readline())
        capture.stdin.write("game com.example.game\n")
        capture.stdin.flush()
        reporter = self.programs.run("skp-notify", "HWC", "GAME_SCENE")
        self.assertEqual(reporter.returncode, 0, reporter.stderr)
        wait_until(lambda: ("HWC", "GAME_SCENE") in [m[:2] for m in self.lines(loglines.EVENT)],
                   TIMEOUT, "the event in the copy")
        self.device.set_gpu(55)
        wait_until(lambda: "55" in [m[0] for m in self.lines(loglines.GPU_SAMPLE)],
                   TIMEOUT, "a sample of 55 in the copy")
        capture.stdin.write("not-a-mark\nnon-game\n")
        capture.stdin.flush()
        self.device.set_gpu(7)
        wait_until(lambda: "7" in [m[0] for m in self.lines(loglines.GPU_SAMPLE)],
                   TIMEOUT, "a sample of 7 in the copy")
        _, err = capture.communicate(timeout=TIMEOUT)
        self.assertEqual(capture.returncode, 0, err)
        self.assertIn("'not-a-mark' is not a mark", err)

        labels = session_files.read_labels(os.path.join(self.out, session_files.LABELS))
        self.assertEqual([(l.label, l.package) for l in labels],
                         [("game", "com.example.game"), ("non-game", "")])
        self.assertEqual(labels[0].end, labels[1].start)
        gpu = [s.util for s in session_files.read_gpu(os.path.join(self.out, session_files.GPU))]
        self.assertEqual(gpu, [5, 55, 7])
        # Only what came after the capture began: not the host's start.
        self.assertNotIn("registered", read(self.log))
        self.assertIn("registered", self.host.log_text())

        # Labels given afterwards replace the marks; overlapping ones are refused by line.
        given = os.path.join(self.tmp, "labels.txt")
        session_files.write_labels(given, [session_files.Label(labels[0].start,
                                                               labels[1].end, "non-game")])
        relabel = self.capture("--labels", given, stdout=subprocess.DEVNULL)
        _, err = relabel.communicate(timeout=TIMEOUT)
        self.assertEqual(relabel.returncode, 0, err)
        (only,) = session_files.read_labels(os.path.join(self.out, session_files.LABELS))
        self.assertEqual(only.label, "non-game")
        with open(given, "a") as f:
            f.write(f"{session_files.log_time(labels[0].start)} "
                    f"{session_files.log_time(labels[1].end)} game\n")
        refused = self.capture("--labels", given, stdout=subprocess.DEVNULL)
        _, err = refused.communicate(timeout=TIMEOUT)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(f"{given}:2: overlaps the interval of line 1", err)


if __name__ == "__main__":
    unittest.main()

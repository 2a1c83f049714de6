"""A scenario played through a real orvexa-host gives a labelled session: labels and GPU trace
that read back, the GPU values the scenario's seed gives, and a log in debug mode that holds
every event the scenario reported.

The programs come from OXA_TEST_BIN_DIR (through OXA_TEST_EMULATOR, if set); the run has its
own temporary service directory and device root."""

import collections
import os
import shlex
import tempfile
import unittest

import gpu_trace
import loglines
import play
import scenario_file
import session_files
from device import parse_logcat

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIO = os.path.join(HERE, "testdata", "short-game.scn")


@unittest.skipUnless(os.environ.get("OXA_TEST_BIN_DIR"), "OXA_TEST_BIN_DIR names no build")
class PlayedSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.scenario = scenario_file.load(SCENARIO)
        cls.folder = os.path.join(cls.tmp.name, "short-game")
        play.play(cls.scenario, os.environ["OXA_TEST_BIN_DIR"], cls.folder,
                  shlex.split(os.environ.get("OXA_TEST_EMULATOR", "")))
        log, labels, gpu = session_files.session_paths(cls.folder)
        with open(log) as f:
            cls.log = [l for l in parse_logcat(f.read()) if l.tag == loglines.TAG]
        cls.labels = session_files.read_labels(labels)
        cls.gpu = session_files.read_gpu(gpu)

    def texts(self):
        return [l.text for l in self.log]

    def matches(self, fmt):
        """The lines of one format, each as its fields."""
        return [m.groups() for m in map(loglines.pattern(fmt).match, self.texts()) if m]

    def test_labels_follow_the_scenario_within_the_log(self):
        self.assertEqual([(l.label, l.package) for l in self.labels],
                         [("non-game", "com.example.launcher"), ("game", "com.example.game")])
        self.assertEqual(self.labels[0].end, self.labels[1].start)
        # The runner never does anything early, so the labels span the whole scenario (a
        # loaded machine may stretch them). What can shorten them: the millisecond cut, and the
        # wall clock the labels are stamped by running slower than the monotonic clock the
        # runner keeps time by (a clock being slewed gains or loses up to 500 ppm, 2.5 ms here).
        self.assertGreaterEqual(self.labels[-1].end - self.labels[0].start, 5 - 0.01)
        # The log holds the whole labelled time, so every labelled moment can be replayed.
        self.assertLessEqual(self.log[0].time, self.labels[0].start)
        self.assertGreaterEqual(self.log[-1].time, self.labels[-1].end)

    def test_gpu_trace_is_what_the_seed_gives(self):
        expected = []
        for _, util in gpu_trace.samples(self.scenario):
            if not expected or expected[-1] != util:
                expected.append(util)
        got = [s.util for s in self.gpu]
        self.assertEqual(got, expected)
        self.assertEqual(sorted(s.time for s in self.gpu), [s.time for s in self.gpu])
        self.assertLessEqual(self.gpu[-1].time, self.labels[-1].end)
        # What the host sampled is what the trace says the device gave.
        sampled = {int(util) for util, _, _ in self.matches(loglines.GPU_SAMPLE)}
        self.assertTrue(sampled)
        self.assertLessEqual(sampled, set(got))

    def test_log_is_in_debug_mode_and_holds_every_event(self):
        got = collections.Counter(f"{source}, {state}"
                                  for source, state, _ in self.matches(loglines.EVENT))
        expected = collections.Counter(f"{a.source}, {a.state}" for a in self.scenario.actions
                                       if a.kind == "event")
        # Each event once, by name: the host was in debug mode before the first of them.
        self.assertEqual(got, expected)
        self.assertTrue(self.matches(loglines.GPU_SAMPLE))
        for line in (loglines.FOREGROUND_CHANGED % ("com.example.launcher", "com.example.game"),
                     loglines.SKIP % "system_server"):
            self.assertIn(line, self.texts())
        callers = [c for c in self.matches(loglines.CALLER) if c[0] == "com.example.game"]
        self.assertEqual(len(callers), 2)


if __name__ == "__main__":
    unittest.main()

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
            cls.log = [l for l in parse_logcat(f.read()) if l.tag == "OxaService"]
        cls.labels = session_files.read_labels(labels)
        cls.gpu = session_files.read_gpu(gpu)

    def texts(self):
        return [l.text for l in self.log]

    def test_labels_follow_the_scenario_within_the_log(self):
        self.assertEqual([(l.label, l.package) for l in self.labels],
                         [("non-game", "com.example.launcher"), ("game", "com.example.game")])
        self.assertEqual(self.labels[0].end, self.labels[1].start)
        # The runner never does anything early, so the labels span the whole scenario (a
        # loaded machine may stretch them; nothing can shorten them but the millisecond cut).
        self.assertGreaterEqual(self.labels[-1].end - self.labels[0].start, 5 - 0.002)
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
        sampled = {int(t.split("=")[1].split(",")[0]) for t in self.texts()
                   if t.startswith("GPU utilization=")}
        self.assertTrue(sampled)
        self.assertLessEqual(sampled, set(got))

    def test_log_is_in_debug_mode_and_holds_every_event(self):
        traces = [t for t in self.texts() if t.startswith("Bn: sendAppInfo(")]
        got = collections.Counter(t.split("(")[1].rsplit(",", 1)[0] for t in traces)
        expected = collections.Counter(f"{a.source}, {a.state}" for a in self.scenario.actions
                                       if a.kind == "event")
        # Each event once, by name: the host was in debug mode before the first of them.
        self.assertEqual(got, expected)
        self.assertTrue(any(t.startswith("GPU utilization=") for t in self.texts()))
        for line in ("FG app changed: from com.example.launcher to com.example.game",
                     "Skip: system_server"):
            self.assertIn(line, self.texts())
        callers = [t for t in self.texts() if t.startswith("caller: com.example.game(")]
        self.assertEqual(len(callers), 2)


if __name__ == "__main__":
    unittest.main()

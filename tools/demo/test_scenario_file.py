"""Scenario files: the library reads, a malformed file is refused with its file and line, and
the GPU noise is the same on every run of one seed."""

import os
import tempfile
import unittest

import device_paths
import gpu_trace
import play
import scenario
import scenario_file
from test_session_files import assert_refused

GOOD = """\
# A game, briefly.
duration 4
seed 7
at 0 foreground com.example.launcher
at 1 foreground com.example.game
at 1.1 event com.example.game AUDIOTRACK CONSTRUCT x2
gpu 0 1 level 5 noise 2
gpu 1 4 ramp 20 80 noise 5
label 0 1 non-game
label 1 4 game com.example.game
"""

# (what is wrong, the file, the line it must name, a piece of the message)
MALFORMED = [
    ("no header comment", "duration 4\n", 1, "comment that says what it models"),
    ("unknown statement", GOOD + "jump 3\n", 11, "unknown statement 'jump'"),
    ("duration twice", GOOD + "duration 5\n", 11, "duration given twice (first on line 2)"),
    ("duration not a number", GOOD.replace("duration 4", "duration four"), 2,
     "'four' is not a number"),
    ("no seed", GOOD.replace("seed 7\n", ""), 9, "no seed given"),
    ("unknown source", GOOD.replace("AUDIOTRACK CONSTRUCT", "AUDIO CONSTRUCT"), 6,
     "source 'AUDIO'"),
    ("unknown state", GOOD.replace("AUDIOTRACK CONSTRUCT", "AUDIOTRACK BUILD"), 6,
     "state 'BUILD'"),
    ("bad repeat", GOOD.replace("x2", "2"), 6, "repeat count xN"),
    ("event after the end", GOOD + "at 5 foreground com.example.mail\n", 11,
     "after the duration 4"),
    ("no foreground at 0", GOOD.replace("at 0 foreground", "at 0.5 foreground"), 10,
     "at 0 foreground"),
    ("gpu gap", GOOD.replace("gpu 1 4", "gpu 2 4"), 8, "no gpu shape from 1 to 2"),
    ("gpu overlap", GOOD.replace("gpu 1 4", "gpu 0.5 4"), 8, "overlaps the shape before"),
    ("gpu short of the end", GOOD.replace("gpu 1 4", "gpu 1 3"), 10, "to the end at 4"),
    ("gpu past the end", GOOD.replace("gpu 1 4", "gpu 1 5"), 8, "after the duration"),
    ("gpu over 100", GOOD.replace("ramp 20 80", "ramp 20 180"), 8, "END 180"),
    ("gpu unknown shape", GOOD.replace("ramp 20 80", "wave 20 80"), 8, "level|ramp|bursts"),
    ("burst longer than its period", GOOD.replace("ramp 20 80", "bursts 5 60 1 2"), 8,
     "does not fit"),
    ("interval backwards", GOOD.replace("label 1 4", "label 4 1"), 10, "is not after FROM"),
    ("labels overlap", GOOD.replace("label 1 4", "label 0.5 4"), 10,
     "overlaps the one of line 9"),
    ("unknown label", GOOD.replace("non-game", "menu"), 9, "neither game nor non-game"),
    ("label past the end", GOOD.replace("label 1 4", "label 1 6"), 10, "after the duration"),
    ("no label", "\n".join(l for l in GOOD.splitlines() if not l.startswith("label")) + "\n",
     8, "no label"),
]


def write_scenario(folder, text, name="test.scn"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class ScenarioFileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_a_good_file_reads(self):
        s = scenario_file.load(write_scenario(self.tmp.name, GOOD))
        self.assertEqual((s.name, s.description, s.duration, s.seed), ("test", "A game, briefly.",
                                                                        4, 7))
        self.assertEqual(s.processes(), ["com.example.game"])
        self.assertEqual(sum(1 for a in s.actions if a.kind == "event"), 2)
        self.assertEqual(s.foreground_at_start(), "com.example.launcher")

    def test_malformed_files_are_refused_with_file_and_line(self):
        for what, text, line, message in MALFORMED:
            assert_refused(self, scenario_file.load, write_scenario(self.tmp.name, text), line,
                           message, what)

    def test_the_library_reads_and_models_what_it_says(self):
        names = play.library_names()
        self.assertGreaterEqual(len(names), 10)
        for name in names:
            s = scenario_file.load(play.scenario_path(name))
            self.assertTrue(s.description, name)
            self.assertLessEqual(s.duration, 30, name)
            # A label's package is the one in the foreground all through its interval.
            changes = sorted((a.time, a.line, a.package) for a in s.actions
                             if a.kind == "foreground")
            for label in (l for l in s.labels if l.package):
                during = [p for t, _, p in changes if label.start < t < label.end]
                before = [p for t, _, p in changes if t <= label.start]
                self.assertEqual((before[-1:], during), ([label.package], []),
                                 f"{name}: label of line {label.line}")


class DemoLabelsTest(unittest.TestCase):
    def test_the_demo_labels_its_foregrounds_from_debug_mode_on(self):
        class FakeDevice:
            foreground, gpu = device_paths.FOREGROUND_PACKAGE, device_paths.GPU_UTILIZATION
            history = [(10.0, foreground, scenario.LAUNCHER), (10.5, gpu, 8),
                       (12.0, foreground, scenario.GAME), (15.0, foreground, scenario.LAUNCHER),
                       (16.0, foreground, scenario.GAME)]
        session = scenario.Session(None, FakeDevice(), None, None)
        session.scored_from = 11.0
        got = [(l.start, l.end, l.label, l.package) for l in session.labels(18.0)]
        self.assertEqual(got, [(11.0, 12.0, "non-game", scenario.LAUNCHER),
                               (12.0, 15.0, "game", scenario.GAME),
                               (15.0, 16.0, "non-game", scenario.LAUNCHER),
                               (16.0, 18.0, "game", scenario.GAME)])


class GpuNoiseTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.path = write_scenario(tmp.name, GOOD.replace(
            "gpu 1 4 ramp 20 80 noise 5", "gpu 1 4 bursts 20 80 1 0.3 noise 5"))

    def test_one_seed_gives_the_same_samples_on_every_run(self):
        first = gpu_trace.samples(scenario_file.load(self.path))
        self.assertEqual(first, gpu_trace.samples(scenario_file.load(self.path)))
        self.assertEqual(len(first), 80)  # 4 s at 50 ms
        # Pinned values: a change of the generator or of the order in which it is drawn
        # would give other sessions for the same scenarios.
        self.assertEqual(first[:6], [(0.0, 5), (0.05, 3), (0.1, 7), (0.15, 5), (0.2, 5),
                                     (0.25, 4)])

    def test_another_seed_gives_other_noise_and_other_bursts(self):
        s = scenario_file.load(self.path)
        first = gpu_trace.samples(s)
        s.seed = 8
        second = gpu_trace.samples(s)
        self.assertNotEqual([v for _, v in first], [v for _, v in second])
        for samples in (first, second):
            self.assertTrue(all(0 <= v <= 100 for _, v in samples))
            self.assertGreater(len({v for _, v in samples}), 5)

    def test_the_generator_is_splitmix64(self):
        # The first outputs of SplitMix64 seeded with 0, as published with the algorithm.
        g = gpu_trace.SplitMix64(0)
        self.assertEqual([g.next() for _ in range(2)],
                         [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4])


if __name__ == "__main__":
    unittest.main()

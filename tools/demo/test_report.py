"""The demo's picture: labels of events, commands and steps that happen close together must
all be drawn, and none may cover another, nor may a marker cover one."""

import itertools
import os
import re
import tempfile
import unittest

import loglines
import report
from device import LogLine
from scenario import Step


class FakeDevice:
    def __init__(self, driver, pacing):
        self.driver, self.pacing = driver, pacing

    def driver_commands(self):
        return self.driver

    def pacing_calls(self):
        return self.pacing


class FakeSession:
    def __init__(self, t0, steps, driver, pacing):
        self.t0, self.steps, self.device = t0, steps, FakeDevice(driver, pacing)


T0 = 1_000_000.0


def service_line(offset, text):
    return LogLine(T0 + offset, 1, "D", loglines.TAG, text)


def crowded_session():
    """The moments that collided in the demo's picture: four steps in its first 0.1 s, an
    OTHER_SCENE right before a GAME_SCENE, two audio tracks made and ended at once, an EGL
    context made and destroyed 0.3 s apart, and commands and frame-pacing calls close
    together."""
    starts = [0.0, 0.02, 0.04, 0.07, 0.6, 0.9, 1.3, 2.0, 2.4, 2.6, 2.7, 2.8, 3.0, 3.2, 6.0, 9.0]
    steps = [Step(i + 1, T0 + start, f"step {i + 1} of a crowded session")
             for i, start in enumerate(starts)]
    launcher, racer = "com.quorvel.launcher", "com.quorvel.racer"
    moved = loglines.FOREGROUND_CHANGED
    event = loglines.EVENT
    lines = [service_line(0.01, moved % ("", launcher)),
             # At the very left: its bar fell on the row's name ("HW▎C").
             service_line(0.02, event % ("WAKELOCK", "ACQUIRE", 10)),
             service_line(9.7, moved % (racer, launcher)),
             service_line(0.6, event % ("HWC", "OTHER_SCENE", 10)),
             service_line(0.65, moved % (launcher, racer)),
             service_line(0.7, event % ("HWC", "GAME_SCENE", 10)),
             service_line(1.3, event % ("AUDIOTRACK", "CONSTRUCT", 11)),
             service_line(1.305, event % ("AUDIOTRACK", "CONSTRUCT", 11)),
             # The skipped one is traced on arrival too, and drawn once, as skipped.
             service_line(1.31, event % ("AUDIOTRACK", "CONSTRUCT", 12)),
             service_line(1.31, loglines.SKIP % "system_server"),
             service_line(6.0, event % ("EGL", "CREATE_CONTEXT", 11)),
             service_line(6.3, event % ("EGL", "DESTROY_CONTEXT", 11)),
             service_line(9.0, event % ("AUDIOTRACK", "DESTRUCT", 11)),
             service_line(9.004, event % ("AUDIOTRACK", "DESTRUCT", 11))]
    for i in range(100):
        threshold = 90 if 40 <= i < 50 else 17
        state = "HIGH" if threshold < 85 and i > 20 else "LOW"
        lines.append(service_line(i * 0.1, loglines.GPU_SAMPLE % (85 if i > 20 else 8,
                                                                  threshold, state)))
    driver = [(T0 + t, c) for t, c in [(1.4, "oxa 1"), (2.7, "oxa 0"), (2.8, "oxa 1"),
                                        (3.0, "oxa 0"), (3.1, "oxa 1"), (6.1, "oxa 0"),
                                        (6.35, "oxa 1"), (9.1, "oxa 0")]]
    pacing = [(T0 + t, c) for t, c in [(2.7, "pause"), (2.8, "resume"), (3.0, "pause"),
                                        (3.1, "resume"), (6.1, "pause"), (6.35, "resume")]]
    return FakeSession(T0, steps, driver, pacing), lines, T0 + 10


class PictureLabels(unittest.TestCase):
    def setUp(self):
        session, lines, end = crowded_session()
        self.session = session
        self.pic = report.draw(session, lines, end)
        self.texts = [text for _, text in self.pic.boxes]

    def test_no_label_covers_another(self):
        for (a, text_a), (b, text_b) in itertools.combinations(self.pic.boxes, 2):
            self.assertFalse(a.overlaps(b), f'"{text_a}" {a} covers "{text_b}" {b}')

    def test_no_marker_covers_a_label(self):
        # An event's bar, a command's line or a call's dot drawn over a neighbour's label
        # made "OTHER_▮CENE" and "resum●pause".
        self.assertTrue(self.pic.markers)
        for (box, text), (mark, what) in itertools.product(self.pic.boxes, self.pic.markers):
            self.assertFalse(box.overlaps(mark),
                             f'the marker of "{what}" {mark} covers "{text}" {box}')

    def test_events_of_one_moment_share_a_label(self):
        for label in ("OTHER_SCENE", "GAME_SCENE", "CONSTRUCT \u00d72", "DESTRUCT \u00d72",
                      "CREATE_CONTEXT", "DESTROY_CONTEXT", "from system_server (skipped)"):
            self.assertEqual(1, self.texts.count(label), label)
        self.assertNotIn("CONSTRUCT", self.texts)

    def test_every_command_and_call_is_labelled(self):
        for name, calls in (("driver", self.session.device.driver),
                            ("pacing", self.session.device.pacing)):
            for word in {c for _, c in calls}:
                expected = sum(1 for _, c in calls if c == word)
                self.assertEqual(expected, self.texts.count(word), f"{name}: {word}")

    def test_close_steps_are_numbered_together_below_the_title(self):
        self.assertIn("1\u20134", self.texts)
        for number in ("1", "2", "3", "4"):
            self.assertNotIn(number, self.texts)
        title = next(box for box, text in self.pic.boxes if text.startswith("orvexa demo"))
        for box, text in self.pic.boxes:
            if text == "1\u20134":
                self.assertGreaterEqual(box.y, title.y + title.height, text)
                self.assertLessEqual(box.y + box.height, report.TOP, text)

    def test_every_foreground_segment_is_named(self):
        # The launcher's segments, too narrow for the name, carried none.
        self.assertEqual(2, self.texts.count("com.quorvel.launcher"))
        self.assertEqual(1, self.texts.count("com.quorvel.racer"))
        for box, text in self.pic.boxes:
            self.assertLessEqual(box.x + box.width, report.WIDTH, text)

    def test_the_threshold_is_drawn_as_steps(self):
        # It holds from one sample to the next; a ramp between them said otherwise.
        line = next(p for p in self.pic.parts
                    if p.startswith("<polyline") and report.THRESHOLD_COLOR in p)
        points = [tuple(map(float, xy.split(","))) for xy in
                  re.search(r'points="([^"]*)"', line)[1].split()]
        self.assertGreater(len({y for _, y in points}), 1)
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            self.assertTrue(x0 == x1 or y0 == y1, f"{x0},{y0} to {x1},{y1}")

    def test_the_gpu_axis_is_in_per_cent(self):
        for value in ("0%", "50%", "100%"):
            self.assertIn(value, self.texts)

    def test_samples_have_the_colours_of_the_replay_picture(self):
        # LOW was blue here and grey in replay.svg.
        source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                   "oxa-replay", "Picture.cpp")).read()
        replay = dict(re.findall(r'constexpr const char\* k(\w+) = "(#[0-9a-f]+)";', source))
        self.assertEqual(replay["High"], report.SAMPLE_COLORS["HIGH"])
        self.assertEqual(replay["Low"], report.SAMPLE_COLORS["LOW"])
        self.assertEqual(replay["Threshold"], report.THRESHOLD_COLOR)
        fills = {m for p in self.pic.parts if p.startswith("<circle")
                 for m in re.findall(r'fill="([^"]*)"', p)}
        self.assertIn(replay["Low"], fills)

    def test_steps_numbered_together_share_one_line(self):
        # Four dashed lines a pixel or two apart merged into a grey band.
        lines = [p for p in self.pic.parts if 'class="step"' in p]
        self.assertEqual(len(report.step_clusters(self.pic, self.session.steps)), len(lines))

    def test_the_file_is_written(self):
        session, lines, end = crowded_session()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "timeline.svg")
            report.write_svg(path, session, lines, end)
            with open(path) as svg:
                text = svg.read()
        self.assertTrue(text.startswith("<svg "))
        self.assertTrue("CONSTRUCT \u00d72</text>" in text)


class MergeMoments(unittest.TestCase):
    def test_table(self):
        E = report.Event
        rows = [
            ("same source and state at once", [E(0, "HWC", "GAME_SCENE"), E(0.01, "HWC", "GAME_SCENE")],
             [("HWC", "GAME_SCENE", 2)]),
            ("apart in time", [E(0, "HWC", "GAME_SCENE"), E(0.2, "HWC", "GAME_SCENE")],
             [("HWC", "GAME_SCENE", 1), ("HWC", "GAME_SCENE", 1)]),
            ("other states", [E(0, "EGL", "CREATE_CONTEXT"), E(0, "EGL", "DESTROY_CONTEXT")],
             [("EGL", "CREATE_CONTEXT", 1), ("EGL", "DESTROY_CONTEXT", 1)]),
            ("other sources between", [E(0, "AUDIOTRACK", "CONSTRUCT"), E(0.01, "HWC", "GAME_SCENE"),
                                       E(0.02, "AUDIOTRACK", "CONSTRUCT")],
             [("AUDIOTRACK", "CONSTRUCT", 2), ("HWC", "GAME_SCENE", 1)]),
            ("a skipped one stays apart", [E(0, "AUDIOTRACK", "CONSTRUCT"),
                                           E(0, "AUDIOTRACK", "CONSTRUCT", skipped=True)],
             [("AUDIOTRACK", "CONSTRUCT", 1), ("AUDIOTRACK", "CONSTRUCT", 1)]),
        ]
        for name, events, expected in rows:
            got = [(e.source, e.state, e.count) for e in report.merge_moments(events)]
            self.assertEqual(expected, got, name)


if __name__ == "__main__":
    unittest.main()

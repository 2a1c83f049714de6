"""The files of a labelled session: what is written reads back, and a bad labels or GPU file
is refused with its file and line."""

import datetime
import os
import tempfile
import unittest

import session_files

# (what is wrong, the labels file, the line it must name, a piece of the message)
BAD_LABELS = [
    ("one time only", "12-25 10:00:00.000 game\n", 1, "TO: "),
    ("no milliseconds", "12-25 10:00:00 12-25 10:00:05.000 game\n", 1, "FROM: "),
    ("no such day", "02-30 10:00:00.000 02-30 10:00:05.000 game\n", 1, "FROM: "),
    ("no label", "12-25 10:00:00.000 12-25 10:00:05.000\n", 1, "expected FROM TO LABEL"),
    ("unknown label", "12-25 10:00:00.000 12-25 10:00:05.000 menu\n", 1,
     "neither game nor non-game"),
    ("two packages", "12-25 10:00:00.000 12-25 10:00:05.000 game a b\n", 1, "unexpected 'b'"),
    ("backwards", "12-25 10:00:05.000 12-25 10:00:00.000 game\n", 1, "TO is not after FROM"),
    ("empty interval", "12-25 10:00:05.000 12-25 10:00:05.000 game\n", 1, "TO is not after"),
    ("overlap, across the new year and out of order",
     "12-31 23:59:58.000 01-01 00:00:02.000 non-game\n"
     "12-31 23:59:59.000 01-01 00:00:01.000 game\n", 2, "overlaps the interval of line 1"),
    ("overlap, out of order",
     "# two\n12-25 10:00:05.000 12-25 10:00:09.000 game\n\n"
     "12-25 10:00:00.000 12-25 10:00:05.001 non-game\n", 4, "overlaps the interval of line 2"),
]


def assert_refused(test, read, path, line, message, what):
    """`read(path)` raises a FileLineError that names the file, `line` and `message`."""
    with test.assertRaises(session_files.FileLineError, msg=what) as caught:
        read(path)
    test.assertEqual(caught.exception.line, line, f"{what}: {caught.exception}")
    test.assertIn(message, caught.exception.message, what)
    test.assertTrue(str(caught.exception).startswith(f"{path}:{line}: "), what)


def years(*epochs):
    return tuple(datetime.datetime.fromtimestamp(e).year for e in epochs)


# When the files of these tests were last changed: the year of times without one follows it.
WRITTEN = "2027-01-03 06:53:46"


class SessionFilesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, text, written=WRITTEN):
        """The file, with its last change at `written` (local time) whatever the clock says."""
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        stamp = datetime.datetime.strptime(written, "%Y-%m-%d %H:%M:%S").timestamp()
        os.utime(path, (stamp, stamp))
        return path

    def test_labels_and_gpu_read_back_to_the_millisecond(self):
        t = session_files.parse_time("12-25 10:00:00.000", 2026)
        # The third is empty at the log's millisecond, and left out.
        labels = [session_files.Label(t + 0.0004, t + 2.9999, "non-game", "com.example.home"),
                  session_files.Label(t + 3.0, t + 9.5, "game"),
                  session_files.Label(t + 9.5001, t + 9.5009, "non-game")]
        path = os.path.join(self.tmp.name, "labels.txt")
        session_files.write_labels(path, labels, "a session\n\nof two")
        self.touch(path)
        back = session_files.read_labels(path)
        self.assertEqual([(round(l.start - t, 3), round(l.end - t, 3), l.label, l.package)
                          for l in back],
                         [(0.0, 2.999, "non-game", "com.example.home"), (3.0, 9.5, "game", "")])

        gpu = os.path.join(self.tmp.name, "gpu.txt")
        # Repeated values are one step; two values in one millisecond keep the later.
        session_files.write_gpu(gpu, [session_files.GpuStep(t + d, u) for d, u in
                                      ((0, 5), (0.05, 5), (0.1, 40), (0.1004, 41), (0.2, 3))])
        self.touch(gpu)
        self.assertEqual([(round(s.time - t, 3), s.util) for s in session_files.read_gpu(gpu)],
                         [(0.0, 5), (0.1, 41), (0.2, 3)])

    def touch(self, path, written=WRITTEN):
        stamp = datetime.datetime.strptime(written, "%Y-%m-%d %H:%M:%S").timestamp()
        os.utime(path, (stamp, stamp))

    def test_times_without_a_year_end_before_the_file_was_written(self):
        # (the file's times, when it was last changed, the year of its first and its last)
        for times, written, first, last in (
                (["12-22 10:00:00.000", "12-22 10:00:05.000"], "2027-01-03 06:53:46", 2026, 2026),
                (["12-31 23:59:50.000", "01-01 00:00:10.000"], "2027-01-01 00:00:30", 2026, 2027),
                (["02-29 10:00:00.000", "02-29 10:00:05.000"], "2027-01-03 06:53:46", 2024, 2024),
                (["02-29 10:00:00.000", "02-29 10:00:05.000"], "2028-02-29 10:00:06", 2028, 2028),
                (["01-01 00:00:10.000", "01-01 00:00:20.000"], "2026-12-31 23:59:50", 2027, 2027)):
            text = "".join(f"{a} {b} non-game\n" for a, b in zip(times, times[1:]))
            (label,) = session_files.read_labels(self.write("labels.txt", text, written))
            steps = session_files.read_gpu(self.write("gpu.txt", f"{times[0]} 5\n{times[1]} 7\n",
                                                      written))
            what = f"{times} written {written}"
            self.assertEqual(years(label.start, label.end), (first, last), what)
            self.assertEqual(years(steps[0].time, steps[1].time), (first, last), what)

    def test_a_leading_year_comments_and_blank_lines_are_taken(self):
        path = self.write("labels.txt", "# made by hand\n\n"
                          "2026-12-25 10:00:00.000 2026-12-25 10:00:01.000 game  # the race\n")
        (label,) = session_files.read_labels(path)
        self.assertEqual((label.end - label.start, label.label), (1.0, "game"))

    def test_bad_labels_are_refused_with_file_and_line(self):
        for what, text, line, message in BAD_LABELS:
            assert_refused(self, session_files.read_labels, self.write("labels.txt", text), line,
                           message, what)

    def test_bad_gpu_lines_are_refused_with_file_and_line(self):
        for text, line, message in (
                ("12-25 10:00:00.000 101\n", 1, "UTIL an integer 0..100"),
                ("12-25 10:00:00.000 -1\n", 1, "UTIL an integer 0..100"),
                ("12-25 10:00:01.000 5\n12-25 10:00:00.000 6\n", 2, "time goes back"),
                ("12-25 10:00:00.000\n", 1, "expected TIME UTIL")):
            assert_refused(self, session_files.read_gpu, self.write("gpu.txt", text), line,
                           message, text)

    def test_a_missing_file_is_named(self):
        path = os.path.join(self.tmp.name, "labels.txt")
        with self.assertRaises(session_files.SessionFileError) as caught:
            session_files.read_labels(path)
        self.assertIn(path, str(caught.exception))


if __name__ == "__main__":
    unittest.main()

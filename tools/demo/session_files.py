"""The files of a labelled session, written and read in one place.

A labelled session is a folder:
- service.log: the host's log in logcat's threadtime form, in debug mode from the start;
- labels.txt: one interval a line, `FROM TO LABEL [PACKAGE]`, FROM and TO in the log's own
  time form `MM-DD HH:MM:SS.mmm` (a leading `YYYY-` allowed), LABEL `game` or `non-game`;
  `#` starts a comment, blank lines are skipped, intervals must not overlap;
- gpu.txt (optional): the utilization the device gave as a step function, `TIME UTIL` lines,
  UTIL an integer 0..100 valid from TIME on.

Times are local, as the log writes them, and cut (not rounded) to the millisecond, as the log
cuts them, so a label written at the moment of a log line never lands after that line. Where
a file's times carry no year, it is the latest that puts the file's last time at or before
the file's last change, going on across each new year the times cross, as oxa-replay and
oxa-tune read them.
"""

import datetime
import os
import re
from dataclasses import dataclass

LOG = "service.log"
LABELS = "labels.txt"
GPU = "gpu.txt"
LABEL_VALUES = ("game", "non-game")

_TIME = re.compile(r"^(?:(\d{4})-)?(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})$")
# How far past the moment a file was written its last time may lie and still count as
# written by then: the clocks of the log and of the file may be of different machines.
CLOCK_SKEW = 2 * 24 * 3600
DAY = 24 * 3600


class FileLineError(Exception):
    """A line of a file that cannot be taken: says the file and the line (0: the whole file)."""

    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}" if line else f"{path}: {message}")
        self.path, self.line, self.message = path, line, message


class SessionFileError(FileLineError):
    pass


def read_text(path, error):
    """The whole file; a file that cannot be read raises `error` (a FileLineError)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError as e:
        raise error(path, 0, f"cannot read: {e.strerror}") from e


def log_time(epoch):
    """Epoch seconds in the log's own form, local time, cut to the millisecond."""
    when = datetime.datetime.fromtimestamp(epoch)
    return when.strftime("%m-%d %H:%M:%S.") + f"{when.microsecond // 1000:03d}"


def cut_to_ms(epoch):
    """Epoch seconds as the log's form keeps them: cut to the millisecond."""
    when = datetime.datetime.fromtimestamp(epoch)
    return when.replace(microsecond=when.microsecond // 1000 * 1000).timestamp()


def parse_time(text, year):
    """Epoch seconds of a time in the log's form; a missing year is `year`. None when the text
    is not such a time."""
    m = _TIME.match(text)
    if not m:
        return None
    if m.group(1):
        year = int(m.group(1))
    month, day, hour, minute, second, milli = (int(g) for g in m.groups()[1:])
    try:
        when = datetime.datetime(year, month, day, hour, minute, second, milli * 1000)
    except ValueError:
        return None
    return when.timestamp()


class YearTracker:
    """Keeps the times of a file going forward across a new year, which they do not carry: a
    month that goes back by more than half a year starts the next year. A time that, read in
    the year before, lies less than a day before the time it follows is of that year: labels
    not written in order across a new year."""

    def __init__(self, year):
        self.year, self.last_month, self.last = year, 0, None

    def year_for(self, text):
        m = _TIME.match(text)
        if not m or m.group(1):
            return self.year
        month = int(m.group(2))
        if self.last_month and month + 6 < self.last_month:
            self.year += 1
        elif self.last_month and self.last_month + 6 < month and self.last is not None:
            before = parse_time(text, self.year - 1)
            if before is not None and self.last - DAY < before <= self.last:
                self.year -= 1
        self.last_month = month
        self.last = parse_time(text, self.year)
        return self.year


def year_of_times(texts, written):
    """The year of the first of `texts` (times in the log's form, in order) where they carry
    none: the latest that puts the last of them at or before `written` (epoch seconds, give or
    take CLOCK_SKEW), counted back over the new years they cross. This year's when no time
    lacks a year."""
    # Counted from a leap year, so that a Feb 29 reads.
    crossings, last = YearTracker(2000), None
    for text in texts:
        m = _TIME.match(text)
        if m and not m.group(1) and parse_time(text, 2000) is not None:
            crossed, last = crossings.year_for(text) - 2000, text
    latest = datetime.datetime.fromtimestamp(written + CLOCK_SKEW).year
    if last is None:
        return datetime.datetime.now().year
    # Eight years back reach a leap year, for a last time of Feb 29.
    for year in range(latest, latest - 8, -1):
        when = parse_time(last, year)
        if when is not None and when <= written + CLOCK_SKEW:
            return year - crossed
    return datetime.datetime.now().year


@dataclass
class Label:
    start: float  # epoch seconds
    end: float
    label: str  # "game" or "non-game"
    package: str = ""


@dataclass
class GpuStep:
    time: float  # epoch seconds
    util: int


def _content_lines(path):
    """(line number, words) of each line that holds more than a comment."""
    for number, raw in enumerate(read_text(path, SessionFileError).splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if words:
            yield number, words


def _first_times(words, count):
    """The texts of the first `count` times at the front of `words`, two words each."""
    return [f"{words[i]} {words[i + 1]}" for i in range(0, min(2 * count, len(words) - 1), 2)]


def _file_years(path, times_a_line):
    """A YearTracker of the file's times, started at the year of its first."""
    texts = [t for _, words in _content_lines(path) for t in _first_times(words, times_a_line)]
    return YearTracker(year_of_times(texts, os.stat(path).st_mtime))


def _take_time(path, number, words, what, years):
    """Reads one time from the front of `words` (two words, the first with a year or not)."""
    if len(words) < 2:
        raise SessionFileError(path, number, f"{what}: expected a time MM-DD HH:MM:SS.mmm")
    text, rest = f"{words[0]} {words[1]}", words[2:]
    when = parse_time(text, years.year_for(text))
    if when is None:
        raise SessionFileError(path, number,
                               f"{what}: '{text}' is not a time MM-DD HH:MM:SS.mmm")
    return when, rest


def read_labels(path):
    years = _file_years(path, 2)
    labels = []
    lines = {}
    for number, words in _content_lines(path):
        start, rest = _take_time(path, number, words, "FROM", years)
        end, rest = _take_time(path, number, rest, "TO", years)
        if not rest:
            raise SessionFileError(path, number, "expected FROM TO LABEL [PACKAGE]")
        if rest[0] not in LABEL_VALUES:
            raise SessionFileError(path, number,
                                   f"label '{rest[0]}' is neither game nor non-game")
        if len(rest) > 2:
            raise SessionFileError(path, number, f"unexpected '{rest[2]}' after the package")
        if end <= start:
            raise SessionFileError(path, number, "TO is not after FROM")
        label = Label(start, end, rest[0], rest[1] if len(rest) > 1 else "")
        lines[id(label)] = number
        labels.append(label)
    ordered = sorted(labels, key=lambda l: l.start)
    for before, after in zip(ordered, ordered[1:]):
        if after.start < before.end:
            first, second = sorted((lines[id(before)], lines[id(after)]))
            raise SessionFileError(path, second, f"overlaps the interval of line {first}")
    return labels


def read_gpu(path):
    years = _file_years(path, 1)
    steps = []
    for number, words in _content_lines(path):
        when, rest = _take_time(path, number, words, "TIME", years)
        if len(rest) != 1 or not rest[0].isdigit() or int(rest[0]) > 100:
            raise SessionFileError(path, number, "expected TIME UTIL, UTIL an integer 0..100")
        if steps and when < steps[-1].time:
            raise SessionFileError(path, number, "time goes back")
        steps.append(GpuStep(when, int(rest[0])))
    return steps


def write_labels(path, labels, header=""):
    """An interval shorter than the log's millisecond is left out: it would read back empty."""
    with open(path, "w") as out:
        for line in header.splitlines():
            out.write(f"# {line}".rstrip() + "\n")
        for l in labels:
            start, end = log_time(l.start), log_time(l.end)
            if cut_to_ms(l.end) > cut_to_ms(l.start):
                package = f" {l.package}" if l.package else ""
                out.write(f"{start} {end} {l.label}{package}\n")


def write_gpu(path, steps):
    """One line per change of the value; a value taken again in the same millisecond replaces
    the one before, as only the later one was ever there to read."""
    lines = []
    for step in steps:
        stamp = log_time(step.time)
        if lines and lines[-1][0] == stamp:
            lines.pop()
        if lines and lines[-1][1] == step.util:
            continue
        lines.append((stamp, step.util))
    with open(path, "w") as out:
        for stamp, util in lines:
            out.write(f"{stamp} {util}\n")


def session_paths(folder):
    return (os.path.join(folder, LOG), os.path.join(folder, LABELS), os.path.join(folder, GPU))

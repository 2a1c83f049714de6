"""A scenario of the simulated device, read from its file in tools/scenarios/.

A scenario file is a timeline in seconds of device time from its start, one statement a line;
`#` starts a comment, and the comment lines at the top say what the scenario models:

    duration SECONDS                          how long the scenario runs
    seed N                                    the seed of the GPU noise
    gpu-step MS                               how often the GPU's utilization changes (50)
    at T foreground PACKAGE                   the package in the foreground from T on
    at T event PROCESS SOURCE STATE [xN]      PROCESS reports an event (N times)
    gpu FROM TO level MEAN [noise A]          utilization about MEAN
    gpu FROM TO ramp START END [noise A]      rising or falling in a straight line
    gpu FROM TO bursts BASE PEAK EVERY LENGTH [noise A]
                                              BASE, with one burst of PEAK lasting LENGTH s
                                              at a seeded place in every EVERY s
    label FROM TO game|non-game [PACKAGE]     what the user was doing

The gpu statements cover the whole duration, end to end; noise is uniform within +-A. A
foreground at 0 is required: it is the device's state when the host starts. Anything else is
refused with the file, the line and what is wrong.
"""

import os
from dataclasses import dataclass, field

from session_files import FileLineError, read_text

# The events a reporting component sends; the sampling thread makes GPU_UTILIZATION itself,
# and a scenario gives the GPU's shape instead.
SOURCES = ("HWC", "AUDIOTRACK", "WAKELOCK", "EGL")
STATES = ("OTHER_SCENE", "GAME_SCENE", "DESTRUCT", "CONSTRUCT", "START", "STOP", "RELEASE",
          "ACQUIRE", "LOW", "HIGH", "CREATE_CONTEXT", "DESTROY_CONTEXT", "UNINITIALIZED")
GPU_SHAPES = {"level": ("MEAN",), "ramp": ("START", "END"),
              "bursts": ("BASE", "PEAK", "EVERY", "LENGTH")}
LABELS = ("game", "non-game")
MAX_DURATION = 120
MAX_REPEAT = 64


class ScenarioError(FileLineError):
    pass


@dataclass
class Action:
    time: float
    kind: str  # "foreground" or "event"
    line: int
    package: str = ""
    process: str = ""
    source: str = ""
    state: str = ""


@dataclass
class GpuSegment:
    start: float
    end: float
    shape: str
    values: tuple  # the shape's numbers, in the order of GPU_SHAPES
    noise: float
    line: int


@dataclass
class ScenarioLabel:
    start: float
    end: float
    label: str
    package: str
    line: int


@dataclass
class Scenario:
    name: str
    path: str
    description: str
    duration: float = 0.0
    seed: int = 0
    gpu_step_ms: int = 50
    actions: list = field(default_factory=list)
    gpu: list = field(default_factory=list)
    labels: list = field(default_factory=list)

    def processes(self):
        """The reporting processes, in the order they first report."""
        names = []
        for a in self.actions:
            if a.kind == "event" and a.process not in names:
                names.append(a.process)
        return names

    def foreground_at_start(self):
        return next(a.package for a in self.actions if a.kind == "foreground" and a.time == 0)


class _Reader:
    """Reads one file; every error names the line being read."""

    def __init__(self, path):
        self.path = path
        self.line = 0

    def fail(self, message, line=None):
        raise ScenarioError(self.path, self.line if line is None else line, message)

    def number(self, text, what, low=None, high=None):
        try:
            value = float(text)
        except ValueError:
            self.fail(f"{what} '{text}' is not a number")
        if value != value or (low is not None and value < low) or \
                (high is not None and value > high):
            self.fail(f"{what} {text} is outside {low}..{high}")
        return value

    def integer(self, text, what, low, high):
        if not text.isdigit() or not low <= int(text) <= high:
            self.fail(f"{what} '{text}' is not an integer from {low} to {high}")
        return int(text)

    def words(self, words, count, usage):
        if len(words) != count:
            self.fail(f"expected: {usage}")


def load(path):
    """Reads and checks a scenario file; raises ScenarioError."""
    text = read_text(path, ScenarioError)
    r = _Reader(path)
    name = os.path.splitext(os.path.basename(path))[0]
    header = []
    scenario = None
    seen = {}
    for r.line, raw in enumerate(text.splitlines(), 1):
        stripped = raw.strip()
        if scenario is None:
            if not stripped:
                continue
            if stripped.startswith("#"):
                header.append(stripped.lstrip("#").strip())
                continue
            if not any(header):
                r.fail("a scenario starts with a comment that says what it models")
            scenario = Scenario(name, path, "\n".join(header).strip())
        words = raw.split("#", 1)[0].split()
        if words:
            _statement(r, scenario, words, seen)
    if scenario is None:
        r.fail("no statements")
    _check_whole(r, scenario, seen)
    return scenario


def _statement(r, s, words, seen):
    keyword = words[0]
    if keyword in ("duration", "seed", "gpu-step"):
        if keyword in seen:
            r.fail(f"{keyword} given twice (first on line {seen[keyword]})")
        seen[keyword] = r.line
        r.words(words, 2, f"{keyword} VALUE")
        if keyword == "duration":
            s.duration = r.number(words[1], "duration", 0.1, MAX_DURATION)
        elif keyword == "seed":
            s.seed = r.integer(words[1], "seed", 0, 2**63)
        else:
            s.gpu_step_ms = r.integer(words[1], "gpu-step", 10, 1000)
    elif keyword == "at":
        _at(r, s, words)
    elif keyword == "gpu":
        _gpu(r, s, words)
    elif keyword == "label":
        if len(words) not in (4, 5):
            r.fail("expected: label FROM TO game|non-game [PACKAGE]")
        start, end = _interval(r, words[1], words[2])
        if words[3] not in LABELS:
            r.fail(f"label '{words[3]}' is neither game nor non-game")
        s.labels.append(ScenarioLabel(start, end, words[3], words[4] if len(words) > 4 else "",
                                      r.line))
    else:
        r.fail(f"unknown statement '{keyword}'")


def _interval(r, start_text, end_text):
    start = r.number(start_text, "FROM", 0)
    end = r.number(end_text, "TO", 0)
    if end <= start:
        r.fail(f"TO {end_text} is not after FROM {start_text}")
    return start, end


def _at(r, s, words):
    if len(words) < 3:
        r.fail("expected: at T foreground PACKAGE | at T event PROCESS SOURCE STATE [xN]")
    when = r.number(words[1], "time", 0)
    if words[2] == "foreground":
        r.words(words, 4, "at T foreground PACKAGE")
        s.actions.append(Action(when, "foreground", r.line, package=words[3]))
    elif words[2] == "event":
        if len(words) not in (6, 7):
            r.fail("expected: at T event PROCESS SOURCE STATE [xN]")
        process, source, state = words[3:6]
        if source not in SOURCES:
            r.fail(f"source '{source}' is not one of {', '.join(SOURCES)}")
        if state not in STATES:
            r.fail(f"state '{state}' is not one of {', '.join(STATES)}")
        repeat = 1
        if len(words) == 7:
            if not words[6].startswith("x"):
                r.fail(f"expected a repeat count xN, not '{words[6]}'")
            repeat = r.integer(words[6][1:], "repeat count", 1, MAX_REPEAT)
        for _ in range(repeat):
            s.actions.append(Action(when, "event", r.line, process=process, source=source,
                                    state=state))
    else:
        r.fail(f"'{words[2]}' is neither foreground nor event")


def _gpu(r, s, words):
    if len(words) < 4 or words[3] not in GPU_SHAPES:
        r.fail(f"expected: gpu FROM TO {'|'.join(GPU_SHAPES)} ...")
    start, end = _interval(r, words[1], words[2])
    shape = words[3]
    names = GPU_SHAPES[shape]
    rest = words[4:]
    noise = 0.0
    if len(rest) == len(names) + 2 and rest[-2] == "noise":
        noise = r.number(rest[-1], "noise", 0, 100)
        rest = rest[:-2]
    if len(rest) != len(names):
        r.fail(f"expected: gpu FROM TO {shape} {' '.join(names)} [noise A]")
    values = []
    for name, text in zip(names, rest):
        if name in ("EVERY", "LENGTH"):
            values.append(r.number(text, name, 0.05))
        else:
            values.append(r.number(text, name, 0, 100))
    if shape == "bursts" and values[3] >= values[2]:
        r.fail(f"a burst of {rest[3]} s does not fit in every {rest[2]} s")
    s.gpu.append(GpuSegment(start, end, shape, tuple(values), noise, r.line))


def _check_whole(r, s, seen):
    for keyword in ("duration", "seed"):
        if keyword not in seen:
            r.fail(f"no {keyword} given", line=r.line)
    for a in s.actions:
        if a.time > s.duration:
            r.fail(f"at {a.time:g} is after the duration {s.duration:g}", line=a.line)
    if not any(a.kind == "foreground" and a.time == 0 for a in s.actions):
        r.fail("no 'at 0 foreground PACKAGE': the device needs a foreground to start with",
               line=r.line)
    covered = 0.0
    for g in sorted(s.gpu, key=lambda g: g.start):
        if g.start > covered:
            r.fail(f"no gpu shape from {covered:g} to {g.start:g}", line=g.line)
        if g.start < covered:
            r.fail(f"gpu from {g.start:g} overlaps the shape before it, which ends at "
                   f"{covered:g}", line=g.line)
        covered = g.end
    if covered < s.duration:
        r.fail(f"no gpu shape from {covered:g} to the end at {s.duration:g}", line=r.line)
    if covered > s.duration:
        r.fail(f"gpu goes on to {covered:g}, after the duration {s.duration:g}",
               line=max(s.gpu, key=lambda g: g.end).line)
    ordered = sorted(s.labels, key=lambda l: l.start)
    for before, after in zip(ordered, ordered[1:]):
        if after.start < before.end:
            r.fail(f"label overlaps the one of line {before.line}", line=after.line)
    for l in s.labels:
        if l.end > s.duration:
            r.fail(f"label ends at {l.end:g}, after the duration {s.duration:g}", line=l.line)
    if not s.labels:
        r.fail("no label: a scenario says what the user was doing", line=r.line)

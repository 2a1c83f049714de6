"""What the demo shows: the timeline as text while the session runs, and afterwards a picture
of it (an SVG file) with the verdict and the inputs over time."""

import html
import sys
from dataclasses import dataclass

import loglines

COLUMNS = "{time:>7}  {verdict:<8}  {driver:<6}  {pacing:<6}  {what}"


class Timeline:
    """Prints one line per step as it happens, and keeps the text for the log folder."""

    def __init__(self, stream=sys.stdout):
        self.stream = stream
        self.lines = []
        self._emit(COLUMNS.format(time="time", verdict="verdict", driver="driver",
                                  pacing="pacing", what="what happened"))
        self._emit(COLUMNS.format(time="-------", verdict="-" * 8, driver="-" * 6,
                                  pacing="-" * 6, what="-" * 13))

    def _emit(self, line):
        self.lines.append(line)
        print(line, file=self.stream, flush=True)

    def step(self, session, step):
        self._emit(COLUMNS.format(time=f"{step.start - session.t0:6.2f}s", verdict=step.verdict,
                                  driver=", ".join(step.driver) or "-",
                                  pacing=", ".join(step.pacing) or "-",
                                  what=f"{step.number:>2}. {step.what}"))
        for detail in step.details:
            self._emit(" " * 39 + detail)

    def text(self):
        return "\n".join(self.lines) + "\n"


_GPU = loglines.pattern(loglines.GPU_SAMPLE)
_FOREGROUND = loglines.pattern(loglines.FOREGROUND_CHANGED)
_EVENT = loglines.pattern(loglines.EVENT)
_SKIP = loglines.pattern(loglines.SKIP)

WIDTH = 1180
LEFT = 150
RIGHT = 30
TITLE_Y = 24
STEP_ROWS = 3  # rows for the step numbers between the title and the lanes
STEP_ROW_HEIGHT = 12
TOP = TITLE_Y + 16 + STEP_ROWS * STEP_ROW_HEIGHT
LANES = [  # name, height
    ("verdict", 88),
    ("GPU utilization", 150),
    ("foreground", 52),
    ("reported events", 150),
    ("frame pacing", 52),
]
LANE_GAP = 18
# The samples' and the threshold's colours are those of oxa-replay's picture (Picture.cpp's
# kHigh, kLow, kThreshold), so a sample reads alike in both; a test holds them equal.
SAMPLE_COLORS = {"HIGH": "#c0392b", "LOW": "#7f8c8d"}
THRESHOLD_COLOR = "#e67e22"
COLORS = {"Game": "#2e8b57", "Non-game": "#9aa5b1", **SAMPLE_COLORS,
          "resume": "#2e8b57", "pause": "#d9534f", "skip": "#b0b0b0"}
SOURCE_ROWS = ["HWC", "AUDIOTRACK", "WAKELOCK", "GPU_UTILIZATION", "EGL"]
# Events of one source and state this close together are one moment, drawn as one label.
SAME_MOMENT = 0.05
# A text's box: the widest glyphs of the font are about this many font sizes wide, so an
# estimate with it never makes a box smaller than the text it holds.
CHAR_WIDTH = 0.64
LABEL_PAD = 2
SHIFT_STEP = 3  # how far a label moves right when none of its rows is free


@dataclass(frozen=True)
class Box:
    """The area a text covers on the picture."""
    x: float
    y: float
    width: float
    height: float

    def overlaps(self, other):
        return (self.x < other.x + other.width and other.x < self.x + self.width
                and self.y < other.y + other.height and other.y < self.y + self.height)


@dataclass
class Event:
    """Reports of one source and state at one moment (one or several of them)."""
    time: float
    source: str
    state: str
    skipped: bool = False
    count: int = 1

    def label(self):
        text = f"{self.state} (skipped)" if self.skipped else self.state
        return f"{text} \u00d7{self.count}" if self.count > 1 else text


def text_box(x, baseline, words, size, anchor="start"):
    width = len(str(words)) * size * CHAR_WIDTH
    left = {"start": x, "middle": x - width / 2, "end": x - width}[anchor]
    # From the ascent above the baseline to the descent below it.
    return Box(left, baseline - size, width, size * 1.25)


class Picture:
    """The SVG's elements, and the box of every text and marker on it, so that no label
    covers another, and no marker a label."""

    def __init__(self, t0, t1):
        self.t0, self.t1 = t0, max(t1, t0 + 1)
        self.parts = []
        self.boxes = []  # (box, text) of every text drawn
        self.markers = []  # (box, what) of every marker: an event's bar, a call's dot
        self.lane_top = {}
        y = TOP
        for name, height in LANES:
            self.lane_top[name] = (y, height)
            y += height + LANE_GAP
        self.height_of_lanes = y

    def x(self, when):
        span = self.t1 - self.t0
        return LEFT + (min(max(when, self.t0), self.t1) - self.t0) / span * (WIDTH - LEFT - RIGHT)

    def add(self, element):
        self.parts.append(element)

    def text(self, x, y, words, size=11, anchor="start", color="#222", weight="normal"):
        self.boxes.append((text_box(x, y, words, size, anchor), str(words)))
        self.add(f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" '
                 f'fill="{color}" font-weight="{weight}">{html.escape(str(words))}</text>')

    def marker(self, box, element, what):
        """Draws a marker that labels must keep clear of. Each lane draws its markers before
        its labels, so that a marker drawn later cannot fall on a label placed earlier."""
        self.markers.append((box, what))
        self.add(element)

    def is_free(self, box):
        padded = Box(box.x - LABEL_PAD, box.y, box.width + 2 * LABEL_PAD, box.height)
        return not any(padded.overlaps(other) for other, _ in self.boxes + self.markers)

    def label(self, x, baselines, words, size, color="#222", limit=None):
        """Draws `words` at `x` on the first of `baselines` where it covers no other text;
        when none is free, moves it right until one is (but not past `limit`, where it is
        left out). Returns the x where it went, or None."""
        limit = WIDTH if limit is None else limit
        at = x
        while at + len(words) * size * CHAR_WIDTH <= limit:
            for baseline in baselines:
                if self.is_free(text_box(at, baseline, words, size)):
                    self.text(at, baseline, words, size=size, color=color)
                    return at
            at += SHIFT_STEP
        return None

    def lane(self, name, right=LEFT - 28):
        """The lane's box and its name, in the margin, its words on lines ending at `right`."""
        top, height = self.lane_top[name]
        self.add(f'<rect x="{LEFT}" y="{top}" width="{WIDTH - LEFT - RIGHT}" height="{height}" '
                 f'fill="#fafafa" stroke="#ddd"/>')
        lines = [name] if right == LEFT - 28 else name.split()
        first = top + height / 2 + 4 - (len(lines) - 1) * 8
        for i, words in enumerate(lines):
            self.text(right, first + i * 16, words, size=12, anchor="end", weight="bold")
        return top, height


def _verdict_lane(pic, driver, t_end):
    top, height = pic.lane("verdict")
    segments, state, since = [], "Non-game", pic.t0
    for when, command in driver:
        segments.append((since, when, state))
        state = "Game" if command == "oxa 1" else "Non-game"
        since = when
    segments.append((since, t_end, state))
    for start, end, verdict in segments:
        y = top + 8 if verdict == "Game" else top + 32
        width = max(pic.x(end) - pic.x(start), 1)
        pic.add(f'<rect x="{pic.x(start):.1f}" y="{y}" width="{width:.1f}" '
                f'height="18" fill="{COLORS[verdict]}" rx="3"/>')
        if pic.x(end) - pic.x(start) > len(verdict) * 11 * CHAR_WIDTH + 8:
            pic.text(pic.x(start) + 4, y + 13, verdict, size=11, color="#fff")
    # The driver's commands below the bars, in two rows, so that close ones stay apart.
    for when, command in driver:
        x = pic.x(when)
        pic.marker(Box(x - 0.5, top, 1, height),
                   f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + height}" '
                   f'stroke="#333" stroke-width="1"/>', command)
    for when, command in driver:
        pic.label(pic.x(when) + 3, (top + 64, top + 78), command, size=9)


def _gpu_lane(pic, samples):
    top, height = pic.lane("GPU utilization")
    scale = lambda value: top + height - min(max(value, 0), 100) / 100 * height  # noqa: E731
    for value in (0, 50, 100):
        pic.text(LEFT - 4, scale(value) + 4, f"{value}%", size=9, anchor="end", color="#777")
    # The threshold holds until the next sample, as the service judges: steps, not ramps.
    threshold_points = []
    for when, util, threshold, state in samples:
        if threshold_points:
            threshold_points.append(f"{pic.x(when):.1f},{threshold_points[-1].split(',')[1]}")
        threshold_points.append(f"{pic.x(when):.1f},{scale(threshold):.1f}")
        pic.add(f'<circle cx="{pic.x(when):.1f}" cy="{scale(util):.1f}" r="2.6" '
                f'fill="{COLORS.get(state, "#555")}"/>')
    if threshold_points:
        pic.add(f'<polyline points="{" ".join(threshold_points)}" fill="none" '
                f'stroke="{THRESHOLD_COLOR}" stroke-dasharray="4 3"/>')
    pic.text(LEFT + 6, top + 12, "dots: samples, red reported HIGH, grey LOW; dashed: threshold",
             size=9, color="#555")


def _foreground_lane(pic, changes, t_end):
    """A segment per package; a name too long for its segment stands below it, on a tick."""
    top, height = pic.lane("foreground")
    palette = ["#f0ad4e", "#5bc0de", "#8e7cc3", "#76b041"]
    colors = {}
    bar = height - 26
    below = []
    for i, (start, package) in enumerate(changes):
        end = changes[i + 1][0] if i + 1 < len(changes) else t_end
        color = colors.setdefault(package, palette[len(colors) % len(palette)])
        width = max(pic.x(end) - pic.x(start), 1)
        pic.add(f'<rect x="{pic.x(start):.1f}" y="{top + 4}" width="{width:.1f}" '
                f'height="{bar}" fill="{color}" opacity="0.8"/>')
        if pic.label(pic.x(start) + 4, (top + 4 + bar / 2 + 4,), package, size=10,
                     limit=pic.x(end) - 2) is None:
            below.append((pic.x(start), package))
    for x, package in below:
        # Kept inside the picture: near the right end the name stands left of its tick.
        width = len(package) * 9 * CHAR_WIDTH
        start = x + 4 if x + 4 + width <= WIDTH - RIGHT else x - 4 - width
        at = pic.label(start, (top + height - 6,), package, size=9, color="#444")
        if at is not None:
            pic.add(f'<line x1="{x + 1:.1f}" y1="{top + 4 + bar}" x2="{x + 1:.1f}" '
                    f'y2="{top + height - 4}" stroke="#777"/>')


def merge_moments(events):
    """Events of one source and state, reported within SAME_MOMENT of the first of them,
    become one Event with their count."""
    merged = []
    for event in sorted(events, key=lambda e: e.time):
        last = next((m for m in reversed(merged) if m.source == event.source), None)
        if (last is not None and last.state == event.state and last.skipped == event.skipped
                and event.time - last.time <= SAME_MOMENT):
            last.count += event.count
        else:
            merged.append(Event(event.time, event.source, event.state, event.skipped,
                                event.count))
    return merged


def _events_lane(pic, events):
    # The sources are named in the margin, where no event's marker can fall on them.
    top, height = pic.lane("reported events", right=LEFT - 82)
    row_height = height / len(SOURCE_ROWS)
    for i, source in enumerate(SOURCE_ROWS):
        pic.text(LEFT - 4, top + row_height * i + row_height / 2 + 3, source, size=8,
                 anchor="end", color="#999")
    def place(event):
        row = SOURCE_ROWS.index(event.source) if event.source in SOURCE_ROWS else 0
        middle = top + row_height * row + row_height / 2
        color = COLORS["skip"] if event.skipped else "#333"
        return pic.x(event.time), middle, color

    moments = merge_moments(events)
    for event in moments:
        x, middle, color = place(event)
        pic.marker(Box(x - 2, middle - 5, 4, 10),
                   f'<rect x="{x - 2:.1f}" y="{middle - 5:.1f}" width="4" height="10" '
                   f'fill="{color}"/>', event.label())
    for event in moments:
        x, middle, color = place(event)
        # Two rows of labels per source: at the mark, and just below it.
        pic.label(x + 4, (middle + 3, middle + 13), event.label(), size=8, color=color)


def _pacing_lane(pic, pacing):
    top, height = pic.lane("frame pacing")
    middle = top + 18
    for when, call in pacing:
        x = pic.x(when)
        pic.marker(Box(x - 5, middle - 5, 10, 10),
                   f'<circle cx="{x:.1f}" cy="{middle:.1f}" r="5" '
                   f'fill="{COLORS.get(call, "#555")}"/>', call)
    for when, call in pacing:
        pic.label(pic.x(when) + 7, (middle + 4, middle + 18), call, size=9)


def step_clusters(pic, steps):
    """The step numbers to draw: steps too close on the picture to be numbered one by one
    share one label ("1\u20134"). A list of (x, label)."""
    clusters = []  # [x of the first step, its numbers]
    for step in steps:
        x = pic.x(step.start)
        if clusters and x - clusters[-1][0] < 10:
            clusters[-1][1].append(step.number)
        else:
            clusters.append([x, [step.number]])
    return [(x, str(numbers[0]) if len(numbers) == 1 else f"{numbers[0]}\u2013{numbers[-1]}")
            for x, numbers in clusters]


def _steps(pic, steps):
    bottom = pic.height_of_lanes - LANE_GAP
    clusters = step_clusters(pic, steps)
    # One line for steps numbered together: a line each merged into a grey band.
    for x, _ in clusters:
        pic.add(f'<line x1="{x:.1f}" y1="{TOP - 8}" x2="{x:.1f}" y2="{bottom}" stroke="#bbb" '
                f'stroke-dasharray="2 3" class="step"/>')
    # The numbers in their own rows between the title and the lanes.
    rows = [TOP - 10 - STEP_ROW_HEIGHT * level for level in range(STEP_ROWS)]
    for x, label in clusters:
        pic.label(x - len(label) * 9 * CHAR_WIDTH / 2, rows, label, size=9, color="#555")
    y = bottom + 40
    for i, step in enumerate(steps):
        pic.text(20, y + i * 15, f"{step.number:>2}  {step.start - pic.t0:5.2f}s  {step.what}",
                 size=10)
    return y + len(steps) * 15 + 10


def _time_axis(pic):
    bottom = pic.height_of_lanes - LANE_GAP
    second = 0
    while pic.t0 + second <= pic.t1:
        x = pic.x(pic.t0 + second)
        pic.add(f'<line x1="{x:.1f}" y1="{bottom}" x2="{x:.1f}" y2="{bottom + 5}" '
                'stroke="#555"/>')
        pic.text(x, bottom + 17, f"{second}s", size=9, anchor="middle", color="#555")
        second += 1


def read_host_log(host_lines, t0):
    """The samples, foreground changes and events of the service's log."""
    samples, changes, events, skips = [], [], [], []
    for line in host_lines:
        if line.tag != loglines.TAG:
            continue
        if m := _GPU.match(line.text):
            samples.append((line.time, int(m[1]), int(m[2]), m[3]))
        elif m := _FOREGROUND.match(line.text):
            changes.append((line.time, m[2]))
        elif m := _EVENT.match(line.text):
            events.append(Event(line.time, m[1], m[2]))
        elif m := _SKIP.match(line.text):
            skips.append(Event(line.time, "AUDIOTRACK", f"from {m[1]}", skipped=True))
    # A skipped event was traced on arrival as well; draw it once, as skipped.
    for skip in skips:
        for i in range(len(events) - 1, -1, -1):
            if events[i].time <= skip.time + 0.001 and events[i].source == "AUDIOTRACK":
                del events[i]
                break
    changes = [(t, p) for t, p in changes if t >= t0 - 1]
    return samples, changes, events + skips


def draw(session, host_lines, t_end):
    """The picture of a session: a Picture with its elements and the boxes of its texts."""
    samples, changes, events = read_host_log(host_lines, session.t0)
    pic = Picture(session.t0, t_end)
    pic.text(20, TITLE_Y, "orvexa demo: verdict and inputs over time", size=16, weight="bold")
    _verdict_lane(pic, session.device.driver_commands(), t_end)
    _gpu_lane(pic, samples)
    _foreground_lane(pic, changes, t_end)
    _events_lane(pic, events)
    _pacing_lane(pic, session.device.pacing_calls())
    _time_axis(pic)
    pic.height = _steps(pic, session.steps)
    return pic


def write_svg(path, session, host_lines, t_end):
    pic = draw(session, host_lines, t_end)
    height = pic.height
    with open(path, "w") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height:.0f}" '
                  f'viewBox="0 0 {WIDTH} {height:.0f}" font-family="DejaVu Sans, sans-serif">\n')
        out.write(f'<rect width="{WIDTH}" height="{height:.0f}" fill="#fff"/>\n')
        out.write("\n".join(pic.parts))
        out.write("\n</svg>\n")

"""What the demo shows: the timeline as text while the session runs, and afterwards a picture
of it (an SVG file) with the verdict and the inputs over time."""

import html
import re
import sys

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


_GPU = re.compile(r"^GPU utilization=(-?\d+), threshold=(-?\d+), state=(\w+)$")
_FOREGROUND = re.compile(r"^FG app changed: from (.*) to (.*)$")
_EVENT = re.compile(r"^Bn: sendAppInfo\((\w+), (\w+), (-?\d+)\)$")
_SKIP = re.compile(r"^Skip: (.*)$")

WIDTH = 1180
LEFT = 150
RIGHT = 30
LANES = [  # name, height
    ("verdict", 70),
    ("GPU utilization", 150),
    ("foreground", 34),
    ("reported events", 110),
    ("frame pacing", 40),
]
LANE_GAP = 18
TOP = 78
COLORS = {"Game": "#2e8b57", "Non-game": "#9aa5b1", "HIGH": "#d9534f", "LOW": "#337ab7",
          "resume": "#2e8b57", "pause": "#d9534f", "skip": "#b0b0b0"}
SOURCE_ROWS = ["HWC", "AUDIOTRACK", "WAKELOCK", "GPU_UTILIZATION", "EGL"]


class Picture:
    def __init__(self, t0, t1):
        self.t0, self.t1 = t0, max(t1, t0 + 1)
        self.parts = []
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
        self.add(f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" '
                 f'fill="{color}" font-weight="{weight}">{html.escape(str(words))}</text>')

    def lane(self, name):
        top, height = self.lane_top[name]
        self.add(f'<rect x="{LEFT}" y="{top}" width="{WIDTH - LEFT - RIGHT}" height="{height}" '
                 f'fill="#fafafa" stroke="#ddd"/>')
        self.text(LEFT - 28, top + height / 2 + 4, name, size=12, anchor="end", weight="bold")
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
        y = top + 12 if verdict == "Game" else top + height - 30
        width = max(pic.x(end) - pic.x(start), 1)
        pic.add(f'<rect x="{pic.x(start):.1f}" y="{y}" width="{width:.1f}" '
                f'height="18" fill="{COLORS[verdict]}" rx="3"/>')
        if pic.x(end) - pic.x(start) > 60:
            pic.text(pic.x(start) + 4, y + 13, verdict, size=11, color="#fff")
    for when, command in driver:
        pic.add(f'<line x1="{pic.x(when):.1f}" y1="{top}" x2="{pic.x(when):.1f}" '
                f'y2="{top + height}" stroke="#333" stroke-width="1"/>')
        pic.text(pic.x(when) + 3, top + height - 3, command, size=9)


def _gpu_lane(pic, samples):
    top, height = pic.lane("GPU utilization")
    scale = lambda value: top + height - min(max(value, 0), 100) / 100 * height  # noqa: E731
    for value in (0, 50, 100):
        pic.text(LEFT - 4, scale(value) + 4, value, size=9, anchor="end", color="#777")
    threshold_points = []
    for when, util, threshold, state in samples:
        threshold_points.append(f"{pic.x(when):.1f},{scale(threshold):.1f}")
        pic.add(f'<circle cx="{pic.x(when):.1f}" cy="{scale(util):.1f}" r="2.6" '
                f'fill="{COLORS.get(state, "#555")}"/>')
    if threshold_points:
        pic.add(f'<polyline points="{" ".join(threshold_points)}" fill="none" stroke="#555" '
                f'stroke-dasharray="4 3"/>')
    pic.text(LEFT + 6, top + 12, "dots: samples, red reported HIGH, blue LOW; dashed: threshold",
             size=9, color="#555")


def _foreground_lane(pic, changes, t_end):
    top, height = pic.lane("foreground")
    palette = ["#f0ad4e", "#5bc0de", "#8e7cc3", "#76b041"]
    colors = {}
    for i, (start, package) in enumerate(changes):
        end = changes[i + 1][0] if i + 1 < len(changes) else t_end
        color = colors.setdefault(package, palette[len(colors) % len(palette)])
        width = max(pic.x(end) - pic.x(start), 1)
        pic.add(f'<rect x="{pic.x(start):.1f}" y="{top + 6}" width="{width:.1f}" '
                f'height="{height - 12}" fill="{color}" opacity="0.8"/>')
        if pic.x(end) - pic.x(start) > 90:
            pic.text(pic.x(start) + 4, top + height / 2 + 4, package, size=10)


def _events_lane(pic, events, skips):
    top, height = pic.lane("reported events")
    row_height = height / len(SOURCE_ROWS)
    for i, source in enumerate(SOURCE_ROWS):
        pic.text(LEFT + 4, top + row_height * i + row_height / 2 + 3, source, size=8,
                 color="#999")
    last_in_row = {}
    for when, source, state, skipped in sorted(events + skips):
        row = SOURCE_ROWS.index(source) if source in SOURCE_ROWS else 0
        # Labels of events close together in one row go above and below in turn.
        previous_x, previous_shift = last_in_row.get(row, (None, 0))
        close = previous_x is not None and pic.x(when) - previous_x < 110
        shift = -previous_shift if close and previous_shift else (-5 if close else 0)
        last_in_row[row] = (pic.x(when), shift if close else 0)
        y = top + row_height * row + row_height / 2 + shift
        color = COLORS["skip"] if skipped else "#333"
        pic.add(f'<rect x="{pic.x(when) - 2:.1f}" y="{y - 5:.1f}" width="4" height="10" '
                f'fill="{color}"/>')
        label = f"{state} (skipped)" if skipped else state
        pic.text(pic.x(when) + 4, y + 3, label, size=8, color=color)


def _pacing_lane(pic, pacing):
    top, height = pic.lane("frame pacing")
    for when, call in pacing:
        pic.add(f'<circle cx="{pic.x(when):.1f}" cy="{top + height / 2:.1f}" r="5" '
                f'fill="{COLORS.get(call, "#555")}"/>')
        pic.text(pic.x(when) + 7, top + height / 2 + 4, call, size=9)


def _steps(pic, steps):
    bottom = pic.height_of_lanes - LANE_GAP
    last_x, level = None, 0
    for step in steps:
        x = pic.x(step.start)
        pic.add(f'<line x1="{x:.1f}" y1="{TOP - 8}" x2="{x:.1f}" y2="{bottom}" stroke="#bbb" '
                f'stroke-dasharray="2 3"/>')
        # Steps close together get their numbers on alternate rows, so they stay readable.
        level = (level + 1) % 4 if last_x is not None and x - last_x < 14 else 0
        pic.text(x, TOP - 12 - 11 * level, step.number, size=9, anchor="middle", color="#555")
        last_x = x
    y = bottom + 40
    half = (len(steps) + 1) // 2
    for i, step in enumerate(steps):
        column_x = 20 if i < half else WIDTH / 2 + 10
        row_y = y + (i % half) * 15
        pic.text(column_x, row_y, f"{step.number:>2}  {step.start - pic.t0:5.2f}s  {step.what}",
                 size=10)
    return y + half * 15 + 10


def _time_axis(pic):
    bottom = pic.height_of_lanes - LANE_GAP
    second = 0
    while pic.t0 + second <= pic.t1:
        x = pic.x(pic.t0 + second)
        pic.add(f'<line x1="{x:.1f}" y1="{bottom}" x2="{x:.1f}" y2="{bottom + 5}" '
                'stroke="#555"/>')
        pic.text(x, bottom + 17, f"{second}s", size=9, anchor="middle", color="#555")
        second += 1


def write_svg(path, session, host_lines, t_end):
    samples, changes, events, skips = [], [], [], []
    for line in host_lines:
        if line.tag != "OxaService":
            continue
        if m := _GPU.match(line.text):
            samples.append((line.time, int(m[1]), int(m[2]), m[3]))
        elif m := _FOREGROUND.match(line.text):
            changes.append((line.time, m[2]))
        elif m := _EVENT.match(line.text):
            events.append((line.time, m[1], m[2], False))
        elif m := _SKIP.match(line.text):
            skips.append((line.time, "AUDIOTRACK", f"from {m[1]}", True))
    # A skipped event was traced on arrival as well; draw it once, as skipped.
    for when, _, _, _ in skips:
        for i in range(len(events) - 1, -1, -1):
            if events[i][0] <= when + 0.001 and events[i][1] == "AUDIOTRACK":
                del events[i]
                break
    changes = [(t, p) for t, p in changes if t >= session.t0 - 1]
    pic = Picture(session.t0, t_end)
    pic.text(20, 22, "orvexa demo: verdict and inputs over time", size=16, weight="bold")
    _verdict_lane(pic, session.device.driver_commands(), t_end)
    _gpu_lane(pic, samples)
    _foreground_lane(pic, changes, t_end)
    _events_lane(pic, events, skips)
    _pacing_lane(pic, session.device.pacing_calls())
    _time_axis(pic)
    height = _steps(pic, session.steps)
    with open(path, "w") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height:.0f}" '
                  f'viewBox="0 0 {WIDTH} {height:.0f}" font-family="DejaVu Sans, sans-serif">\n')
        out.write(f'<rect width="{WIDTH}" height="{height:.0f}" fill="#fff"/>\n')
        out.write("\n".join(pic.parts))
        out.write("\n</svg>\n")

"""The service's log as the demo reads it: the tag and the formats of the lines it looks for,
printf formats as the service logs them.

The C++ home is service/LogLines.h (OXA_LOG_TAG, and OXA_LINE_<NAME> for each NAME here); the
test demo_loglines_test checks every assignment of this file against it, so a line reworded
there fails that test until it is reworded here. The demo spells no line of the service
anywhere else: it writes a line with `FORMAT % values`, reads one with pattern(FORMAT) and
spots one by lead(FORMAT)."""

import functools
import re

TAG = "OxaService"

EVENT = "Bn: sendAppInfo(%s, %s, %d)"
CALLER = "caller: %s(%d)"
SKIP = "Skip: %s"
FOREGROUND_CHANGED = "FG app changed: from %s to %s"
AUDIO_IRREGULAR = "irregular AudioTrack usage"
APP_RESUMED = "launched app resumed"
GPU_SAMPLE = "GPU utilization=%d, threshold=%d, state=%s"
CLASSIFIER_CHANGED = "classifier changed, from %d to %d"
THRESHOLD_CHANGED = "GPU utilization threshold changed from %d to %d"
INTERVAL_CHANGED = "sampling interval changed from %d to %d"
FORCED = "Set fake result = %s"
FORCED_CANCELLED = "Cancel fake result"

# What each conversion of the service's formats prints, as a group of its own. A name takes as
# much as the rest of the line leaves it, as replay reads a field.
_FIELDS = {"%d": r"(-?\d+)", "%s": r"(.*)", "%.2f": r"(-?\d+\.\d\d)"}
_CONVERSION = re.compile("|".join(re.escape(c) for c in _FIELDS))


@functools.lru_cache(maxsize=None)
def pattern(fmt):
    """The compiled expression that matches a whole text `fmt` prints, a group per field."""
    parts = _CONVERSION.split(fmt)
    if any("%" in part for part in parts):
        raise ValueError(f"a conversion the demo cannot read in {fmt!r}")
    body = re.escape(parts[0])
    for field, part in zip(_CONVERSION.findall(fmt), parts[1:]):
        body += _FIELDS[field] + re.escape(part)
    return re.compile(body + r"\Z")


def lead(fmt):
    """The text that every line of `fmt` starts with: what comes before its first field."""
    return fmt.split("%", 1)[0]

"""The GPU utilization a scenario gives the device: its shape plus seeded noise.

The noise comes from a generator of our own (SplitMix64) rather than Python's `random`, so a
seed gives the same samples on every run, machine and Python version. The noise draws one
number per step in time order; the places of the bursts come from a second generator, so
adding noise to a shape does not move its bursts.
"""

_MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & _MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        return z ^ (z >> 31)

    def uniform(self):
        """A number in [0, 1), from the top 53 bits."""
        return (self.next() >> 11) / float(1 << 53)


def _burst_starts(segment, layout):
    """The start of the burst in each whole or partial period of a bursts segment."""
    _, _, every, length = segment.values
    starts = []
    period = segment.start
    while period < segment.end:
        starts.append(period + layout.uniform() * (every - length))
        period += every
    return starts


def _shape_value(segment, t, bursts):
    if segment.shape == "level":
        return segment.values[0]
    if segment.shape == "ramp":
        first, last = segment.values
        return first + (last - first) * (t - segment.start) / (segment.end - segment.start)
    base, peak, _, length = segment.values
    inside = any(start <= t < start + length for start in bursts)
    return peak if inside else base


def samples(scenario):
    """[(seconds from the start, utilization 0..100)], one per gpu-step over the duration."""
    noise = SplitMix64(scenario.seed)
    layout = SplitMix64(scenario.seed ^ 0x5DEECE66D)
    segments = sorted(scenario.gpu, key=lambda g: g.start)
    bursts = {id(g): _burst_starts(g, layout) for g in segments if g.shape == "bursts"}
    step = scenario.gpu_step_ms / 1000.0
    result = []
    index = 0
    k = 0
    while k * step < scenario.duration:
        t = round(k * step, 6)
        while index + 1 < len(segments) and t >= segments[index].end:
            index += 1
        segment = segments[index]
        value = _shape_value(segment, t, bursts.get(id(segment), ()))
        value += (noise.uniform() * 2 - 1) * segment.noise
        result.append((t, max(0, min(100, int(round(value))))))
        k += 1
    return result

"""Python under scripts/test-clocks, where libfaketime moves the clock. Python's stat is not one
that libfaketime moves, while the C++ programs' is: file times are moved here as libfaketime
moves theirs, so that both read a file as written at the moved clock's time."""
import os


def _offset():
    """How far the clock is moved, in whole seconds: the moved clock against the time a new
    file gets from the kernel, which Python's stat reads unmoved. The same for every form of
    FAKETIME (an offset, or a moment the clock starts from), and 0 when nothing moves it."""
    if "FAKETIME" not in os.environ:
        return 0
    import tempfile
    import time
    with tempfile.NamedTemporaryFile() as probe:
        return round(time.time() - os.stat(probe.name).st_mtime)


_SECONDS = _offset()

if _SECONDS != 0:
    _TIMES = ("st_atime", "st_mtime", "st_ctime")

    def _moved(stat):
        def moved(*args, **kwargs):
            st = stat(*args, **kwargs)
            fields = list(st)
            for i in (7, 8, 9):  # the whole seconds of the three times
                fields[i] += _SECONDS
            extra = {name: getattr(st, name) + _SECONDS for name in _TIMES}
            extra.update({f"{name}_ns": getattr(st, f"{name}_ns") + _SECONDS * 10**9
                          for name in _TIMES})
            return os.stat_result(fields, extra)
        return moved

    os.stat, os.lstat, os.fstat = _moved(os.stat), _moved(os.lstat), _moved(os.fstat)

    # A thread's timed wait goes to a call that libfaketime does not move, with a deadline on
    # the moved monotonic clock, so it would wait as long as the clock was moved: an event is
    # waited for in slices of time.sleep, which libfaketime does move.
    import threading
    import time

    _event_wait = threading.Event.wait

    def _wait(self, timeout=None):
        if timeout is None:
            return _event_wait(self)
        deadline = time.monotonic() + timeout
        while not self.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            time.sleep(min(left, 0.005))
        return True

    threading.Event.wait = _wait

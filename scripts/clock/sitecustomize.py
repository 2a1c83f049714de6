"""Python under scripts/test-clocks: libfaketime takes an absolute monotonic sleep of Python's
wrongly when it leaves the monotonic clock alone, as the C++ programs need it to. So a Python
process starts again with the monotonic clock moved too, and gives its children the setting
back."""
import os
import sys

if os.environ.get("FAKETIME") and os.environ.get("DONT_FAKE_MONOTONIC") \
        and not os.environ.get("OXA_CLOCK_PYTHON"):
    env = dict(os.environ, OXA_CLOCK_PYTHON="1")
    del env["DONT_FAKE_MONOTONIC"]
    os.execve(sys.executable, sys.orig_argv, env)
if os.environ.pop("OXA_CLOCK_PYTHON", None):
    os.environ["DONT_FAKE_MONOTONIC"] = "1"

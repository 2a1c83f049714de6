"""The demo's last step: its own log replayed by oxa-replay under every rule.

The host's log of the session is replayed once with the rules as they were changed in the
session and once per rule; the commands that the replay says the driver node got must be
the ones it really got. The replay's picture lands beside the demo's own, and so does its
trace, with the service's own trace markers merged, for the platform's trace viewer.
"""

import os
import subprocess

RULES = "logged,1,2,3,4,5,6"
MARKERS = "trace_markers.txt"  # the service's trace markers, as the host wrote them


def _commands(lines):
    """The command of each "TIME COMMAND" line ("oxa 1")."""
    return [line.split(" ", 1)[1] for line in lines if " " in line]


def replay_own_log(bin_dir, out):
    """Replays out/orvexa-host.log; returns the demo's exit status (0 when the replay agrees)."""
    replay = os.path.join(bin_dir, "oxa-replay")
    log = os.path.join(out, "orvexa-host.log")
    picture = os.path.join(out, "replay.svg")
    if not os.access(replay, os.X_OK):
        print(f"\n{replay} is missing: build it to replay the session's log")
        return 1
    print(f"\n$ oxa-replay {log} --rules {RULES} --picture {picture}")
    shown = subprocess.run([replay, log, "--rules", RULES, "--picture", picture],
                           capture_output=True, text=True)
    print(shown.stdout + shown.stderr, end="")
    node = subprocess.run([replay, log, "--node"], capture_output=True, text=True)
    with open(os.path.join(out, "kel_events.log")) as received:
        got = _commands(received.read().splitlines())
    # The replay's lines are "MM-DD HH:MM:SS.mmm oxa 1".
    said = [line.split(" ", 2)[2] for line in node.stdout.splitlines() if line.count(" ") >= 2]
    if shown.returncode != 0 or node.returncode != 0 or said != got:
        print(f"the replay does not agree with the driver node: it says {said}, the node got {got}")
        return 1
    print(f"the replay gives the {len(got)} commands the driver node got, in order")
    print(f"picture of the replay under every rule: {picture}")
    return 0


def write_trace(bin_dir, out):
    """Writes out/replay-trace.json from the log and the markers; returns the exit status."""
    replay = os.path.join(bin_dir, "oxa-replay")
    log = os.path.join(out, "orvexa-host.log")
    trace = os.path.join(out, "replay-trace.json")
    markers = os.path.join(out, MARKERS)
    print(f"\n$ oxa-replay {log} --rules {RULES} --trace {trace} --markers {markers}")
    run = subprocess.run([replay, log, "--rules", RULES, "--trace", trace, "--markers", markers],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # What the replay said of the log was printed with the picture; here only of the trace.
    print("".join(line + "\n" for line in run.stderr.splitlines() if trace in line or markers in line),
          end="")
    if run.returncode != 0:
        return 1
    print(f"trace for the platform's trace viewer or a browser's tracing page: {trace}")
    return 0

"""The demo's last step: its own session, labelled, scored by oxa-tune.

The session folder holds the host's log, the labels the demo's scenario knows (a game while
the game is in the foreground, from the moment the log is in debug mode) and the GPU trace
the device was given; oxa-tune then scores every rule, threshold and interval on it.
"""

import os
import shutil
import subprocess

import session_files


def write_session(folder, session, host_log, end):
    os.makedirs(folder, exist_ok=True)
    log_path, labels_path, gpu_path = session_files.session_paths(folder)
    shutil.copy(host_log, log_path)
    session_files.write_labels(labels_path, session.labels(end),
                               "the demo's session: a game while the game is in the foreground")
    session_files.write_gpu(gpu_path, session.device.gpu_trace())


def score_own_session(bin_dir, folder, out):
    """Runs oxa-tune on the session, its front drawn beside the demo's other pictures;
    returns the demo's exit status."""
    tune = os.path.join(bin_dir, "oxa-tune")
    picture = os.path.join(out, "tune-front.svg")
    command = [tune, folder, "--top", "5", "--svg", picture]
    print(f"\n$ oxa-tune {folder} --top 5 --svg {picture}")
    scored = subprocess.run(command, capture_output=True, text=True)
    print(scored.stdout + scored.stderr, end="")
    if scored.returncode != 0:
        print(f"oxa-tune could not score the session (status {scored.returncode})")
        return 1
    print(f"picture of the Pareto front: {picture}")
    return 0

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


def score_own_session(bin_dir, folder):
    """Runs oxa-tune on the session where it is built; returns the demo's exit status."""
    tune = os.path.join(bin_dir, "oxa-tune")
    if not os.access(tune, os.X_OK):
        print(f"\n{tune} is not built: the labelled session in {folder}/ is left unscored")
        return 0
    print(f"\n$ oxa-tune {folder}")
    scored = subprocess.run([tune, folder], capture_output=True, text=True)
    print(scored.stdout + scored.stderr, end="")
    if scored.returncode != 0:
        print(f"oxa-tune could not score the session (status {scored.returncode})")
        return 1
    return 0

"""The device session of the demo, step by step.

Each step does something a device would see (a foreground change, a report from a component,
a setting changed with `service call`), then waits, for as long as it takes and no longer, for
what the service must do about it: a log line, a command on the driver node, a frame-pacing
call. Then it waits for a few more GPU samples, so the verdict has settled and the picture
shows each step apart, and prints the step's line of the timeline.
"""

import time
from dataclasses import dataclass, field

import codes
import device_paths
import loglines
import session_files
from device import SERVICE, DemoError, Reporter, wait_until

LAUNCHER = "com.quorvel.launcher"
GAME = "com.quorvel.racer"
# What the user was doing is known here: a game while the racer is in the foreground.
GAMES = (GAME,)
STEP_TIMEOUT = 20
SETTLE_SAMPLES = 3


@dataclass
class Step:
    """One step of the session as it happened: when it began, what it did, and what followed."""
    number: int
    start: float  # epoch seconds
    what: str
    details: list = field(default_factory=list)
    verdict: str = "Non-game"
    driver: list = field(default_factory=list)  # the driver node's commands of this step
    pacing: list = field(default_factory=list)  # the frame-pacing calls of this step


class Session:
    def __init__(self, programs, device, host, out):
        self.programs, self.device, self.host, self.out = programs, device, host, out
        self.t0 = None
        self.scored_from = None  # epoch seconds from which the log is in debug mode
        self.steps = []
        self._driver_seen = 0
        self._pacing_seen = 0
        self._reporters = {}

    # What the session observes.

    def verdict(self):
        commands = self.device.driver_commands()
        if not commands:
            return "Non-game"  # the service starts as non-game and writes nothing for it
        return "Game" if commands[-1][1] == "oxa 1" else "Non-game"

    def _log_count(self, text):
        return self.host.count(lambda line: line == text)

    def reporter(self, name):
        if name not in self._reporters:
            self._reporters[name] = Reporter(self.programs, name)
        return self._reporters[name]

    # The step machinery.

    def step(self, what, action, logs=(), driver=(), pacing=(), settle=SETTLE_SAMPLES,
             ready=None):
        """Runs `action` (which returns detail lines), then checks what followed: the service
        logs each text of `logs`, the driver node receives exactly `driver` and frame pacing
        exactly `pacing`."""
        start = time.time()
        if self.t0 is None:
            self.t0 = start
        before = {text: self._log_count(text) for text in logs}
        details = action() or []
        for text in logs:
            wait_until(lambda t=text: self._log_count(t) > before[t], STEP_TIMEOUT,
                       f'the service to log "{text}"')
        wait_until(lambda: len(self.device.driver_commands()) >= self._driver_seen + len(driver),
                   STEP_TIMEOUT, f"the driver node to receive {list(driver)}")
        wait_until(lambda: len(self.device.pacing_calls()) >= self._pacing_seen + len(pacing),
                   STEP_TIMEOUT, f"frame pacing to receive {list(pacing)}")
        if ready:
            wait_until(ready, STEP_TIMEOUT, "the step to take effect")
        samples = self.host.gpu_samples()
        if settle:
            wait_until(lambda: self.host.gpu_samples() >= samples + settle, STEP_TIMEOUT,
                       f"{settle} more GPU samples")

        new_driver = [c for _, c in self.device.driver_commands()[self._driver_seen:]]
        new_pacing = [c for _, c in self.device.pacing_calls()[self._pacing_seen:]]
        self._driver_seen += len(new_driver)
        self._pacing_seen += len(new_pacing)
        step = Step(len(self.steps) + 1, start, what, details, self.verdict(), new_driver,
                    new_pacing)
        self.steps.append(step)
        self.out.step(self, step)
        if new_driver != list(driver) or new_pacing != list(pacing):
            raise DemoError(f"step {step.number} ({what}): the driver node received "
                            f"{new_driver} (expected {list(driver)}), frame pacing {new_pacing} "
                            f"(expected {list(pacing)})")
        return step

    # Actions.

    def call(self, code, *args):
        code = str(code)

        def action():
            result = self.programs.run("service", "call", SERVICE, code, *args)
            if result.returncode != 0:
                raise DemoError(f"service call {code} failed: {result.stdout}{result.stderr}")
            reply = result.stdout.strip().splitlines()
            return [f"$ service call {SERVICE} {code} {' '.join(args)}".rstrip()] + \
                [f"  {line}" for line in reply[:2]]
        return action

    def dumpsys(self, *args):
        def action():
            result = self.programs.run("dumpsys", SERVICE, *args)
            if result.returncode != 0:
                raise DemoError(f"dumpsys failed: {result.stderr}")
            self.last_dump = result.stdout
            return [f"$ dumpsys {SERVICE} {' '.join(args)}".rstrip()] + \
                [f"  | {line}" for line in result.stdout.splitlines()]
        return action

    def report(self, name, *events):
        """Events from the reporting component `name`, one (SOURCE, STATE) pair each."""
        def action():
            reporter = self.reporter(name)
            for source, state in events:
                reporter.send(source, state)
            said = ", ".join(f"{source} {state}" for source, state in events)
            return [f"{name} (pid {reporter.pid}) reports {said}"]
        return action

    def device_change(self, foreground=None, gpu=None):
        def action():
            said = []
            if gpu is not None:
                self.device.set_gpu(gpu)
                said.append(f"{device_paths.GPU_UTILIZATION} = {gpu}")
            if foreground is not None:
                self.device.set_foreground(foreground)
                said.append(f"{device_paths.FOREGROUND_PACKAGE} = {foreground}")
            return ["; ".join(said)]
        return action

    def trace(self, source, state, reporter):
        return loglines.EVENT % (source, state, self.reporter(reporter).pid)

    def labels(self, end):
        """The session's labels up to `end`, from when the log is in debug mode: each stretch
        of one foreground package, a game where that package is one."""
        changes = [(when, package) for when, name, package in self.device.history
                   if name == device_paths.FOREGROUND_PACKAGE]
        labels = []
        for (when, package), (until, _) in zip(changes, changes[1:] + [(end, None)]):
            start = max(when, self.scored_from)
            if until > start:
                label = "game" if package in GAMES else "non-game"
                labels.append(session_files.Label(start, until, label, package))
        return labels


def run(session, host_pid):
    s = session
    s.step(f"orvexa-host (pid {host_pid}) serves {SERVICE}; the launcher is in the foreground",
           lambda: [f"ro.board.platform=sim8450, {LAUNCHER} in the foreground, GPU at 8"],
           settle=0)
    s.step("dumpsys in normal mode shows only the policy version", s.dumpsys("--version"),
           settle=0)
    if "WEXL version: 1.20" not in s.last_dump:
        raise DemoError(f"the dump did not show version 1.20:\n{s.last_dump}")
    s.step("sampling every 100 ms", s.call(codes.SET_SAMPLING_INTERVAL, "i32", "100"),
           logs=[loglines.INTERVAL_CHANGED % (1000, 100)], settle=0)
    s.step("debug mode: traces by name, the scene in the dump",
           s.call(codes.SET_DEBUG_LEVEL, "i32", str(codes.DEBUG_LEVEL_VERBOSE)), settle=1)
    s.scored_from = time.time()

    s.reporter("surfaceflinger")
    s.reporter(GAME)
    s.reporter("system_server")
    s.step("the display composer reports the launcher's frames",
           s.report("surfaceflinger", ("HWC", "OTHER_SCENE")),
           logs=[s.trace("HWC", "OTHER_SCENE", "surfaceflinger")])
    s.step("the user opens the game; its frames are a game scene",
           lambda: s.device_change(foreground=GAME)() +
           s.report("surfaceflinger", ("HWC", "GAME_SCENE"))(),
           logs=[loglines.FOREGROUND_CHANGED % (LAUNCHER, GAME),
                 s.trace("HWC", "GAME_SCENE", "surfaceflinger")])
    s.step("the game loads its level: GPU at 85, still no audio, so not yet a game (rule 4)",
           s.device_change(gpu=85),
           logs=[loglines.GPU_SAMPLE % (85, 17, "HIGH")])
    s.step("the game starts music and effects: 2 audio tracks and high GPU make a game",
           s.report(GAME, ("AUDIOTRACK", "CONSTRUCT"), ("AUDIOTRACK", "CONSTRUCT")),
           logs=[loglines.CALLER % (GAME, s.reporter(GAME).pid)], driver=["oxa 1"])
    s.step("the user goes home: the launcher with a live wallpaper (GPU at 30)",
           s.device_change(foreground=LAUNCHER, gpu=30),
           logs=[loglines.FOREGROUND_CHANGED % (GAME, LAUNCHER), loglines.AUDIO_IRREGULAR],
           driver=["oxa 0"])
    s.step("a notification sound of system_server is skipped: still no game, GPU high or not",
           s.report("system_server", ("AUDIOTRACK", "CONSTRUCT")),
           logs=[loglines.SKIP % "system_server"])
    s.step("the user returns to the game: the launch memory gives its 2 audio tracks back",
           s.device_change(foreground=GAME, gpu=85),
           logs=[loglines.FOREGROUND_CHANGED % (LAUNCHER, GAME), loglines.APP_RESUMED],
           driver=["oxa 1"])
    # Frame pacing follows changes of the verdict: the game stays a game under rule 5, so
    # nothing is resumed here; the next change of the verdict pauses it.
    s.step("policy 2.0: rule 5 with frame pacing; no resume, as the verdict stays Game",
           s.call(codes.CHOOSE_WEXL_VERSION, "f", "2.0"),
           ready=lambda: s.device.optimize_count() > 0)
    s.step("threshold 90: the game's 85 is no longer high (after one sample of hold)",
           s.call(codes.SET_GPU_UTILIZATION_THRESHOLD, "i32", "90"), logs=[loglines.THRESHOLD_CHANGED % (17, 90)],
           driver=["oxa 0"], pacing=["pause"])
    s.step("threshold back to 17", s.call(codes.SET_GPU_UTILIZATION_THRESHOLD, "i32", "17"),
           logs=[loglines.THRESHOLD_CHANGED % (90, 17)],
           driver=["oxa 1"], pacing=["resume"])
    s.step("a forced verdict: non-game", s.call(codes.FAKE_CLASSIFICATION_RESULT, "i32", "0"),
           logs=[loglines.FORCED % "NON-GAME"], driver=["oxa 0"], pacing=["pause"])
    s.step("the forced verdict cancelled", s.call(codes.FAKE_CLASSIFICATION_RESULT, "i32", "-1"),
           logs=[loglines.FORCED_CANCELLED], driver=["oxa 1"], pacing=["resume"])
    s.step("rule 6: a game only while no EGL context is being created", s.call(codes.CHANGE_CLASSIFIER, "i32", "6"),
           logs=[loglines.CLASSIFIER_CHANGED % (5, 6)])
    s.step("the game creates an EGL context", s.report(GAME, ("EGL", "CREATE_CONTEXT")),
           logs=[s.trace("EGL", "CREATE_CONTEXT", GAME)], driver=["oxa 0"], pacing=["pause"])
    s.step("... and destroys it", s.report(GAME, ("EGL", "DESTROY_CONTEXT")),
           logs=[s.trace("EGL", "DESTROY_CONTEXT", GAME)], driver=["oxa 1"], pacing=["resume"])
    s.step("dumpsys in debug mode: the scene, then the version", s.dumpsys("--version"),
           settle=0)
    for line in ("classifier=6", "  [AUDIOTRACK]=CONSTRUCT", "mode: Game", "WEXL version: 2.00"):
        if line not in s.last_dump.splitlines():
            raise DemoError(f'the debug dump lacks "{line}":\n{s.last_dump}')
    s.step("the game ends its audio tracks",
           s.report(GAME, ("AUDIOTRACK", "DESTRUCT"), ("AUDIOTRACK", "DESTRUCT")),
           logs=[s.trace("AUDIOTRACK", "DESTRUCT", GAME)], driver=["oxa 0"], pacing=["pause"])
    s.step("the user goes home", s.device_change(foreground=LAUNCHER, gpu=8),
           logs=[loglines.FOREGROUND_CHANGED % (GAME, LAUNCHER)])

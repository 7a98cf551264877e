"""dosrun.py - runs DOS programs in DOSBox, headless and within a time limit.

A run gets a scratch folder of its own:

    scratch/c/            mounted as C:, holds the programs, inputs, outputs
    scratch/home/         HOME of DOSBox, so nothing reaches the user's home
    scratch/dosbox.conf   the generated configuration
    scratch/dosbox.log    what DOSBox itself printed

The steps run from a batch file, RUN.BAT. After step i the batch appends to
RCi.TXT every k for which IF ERRORLEVEL k holds (the shell opens a
redirection even when the IF is false, so each line must append): the
largest is the step's exit code. Once every step is done it writes DONE.TXT.
DOSBox hangs on an illegal instruction, so the whole run is killed
at the time limit and reported as a time-out.
"""

import os
import shutil
import signal
import subprocess
import tempfile

DOSBOX = os.environ.get("PELK_DOSBOX", "dosbox")

CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize={memsize}
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms={xms}
ems=false
umb=false
[autoexec]
mount c "{mount}"
c:
call RUN.BAT
exit
"""


class DosRun:
    """Outcome of one run: exit codes per step, or why the run failed."""

    def __init__(self, scratch, steps):
        self.scratch = scratch
        self.c = os.path.join(scratch, "c")
        self.steps = steps
        self.codes = []
        self.timed_out = False
        self.failure = None  # a message when the run as a whole failed

    def path(self, name):
        """Path of a DOS file name in the mounted folder (DOSBox creates
        names in upper case; a name we placed keeps its case)."""
        exact = os.path.join(self.c, name)
        if os.path.exists(exact):
            return exact
        for entry in os.listdir(self.c):
            if entry.upper() == name.upper():
                return os.path.join(self.c, entry)
        return exact

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))


def batch_file(steps):
    """RUN.BAT for the steps: each followed by the ladder that records its
    errorlevel (IF ERRORLEVEL k is true for codes k and above)."""
    lines = ["@ECHO OFF"]
    for i, step in enumerate(steps):
        lines.append(step)
        for k in range(256):
            lines.append("IF ERRORLEVEL %d ECHO %d >>C:\\RC%d.TXT" % (k, k, i))
    lines.append("ECHO done >C:\\DONE.TXT")
    return "\r\n".join(lines) + "\r\n"


def run(steps, files=None, xms=True, memsize=16, limit=120, scratch=None):
    """Runs the batch steps in DOSBox. files maps DOS names to bytes or to a
    host path to copy. Returns a DosRun; failure is set on a time-out, a
    DOSBox that cannot start, or a batch that did not finish."""
    if scratch is None:
        scratch = tempfile.mkdtemp(prefix="pelkdos-")
    os.makedirs(os.path.join(scratch, "c"), exist_ok=True)
    os.makedirs(os.path.join(scratch, "home"), exist_ok=True)
    result = DosRun(scratch, steps)
    for name, data in (files or {}).items():
        target = os.path.join(result.c, name)
        if isinstance(data, (bytes, bytearray)):
            with open(target, "wb") as f:
                f.write(data)
        else:
            shutil.copyfile(data, target)
    with open(os.path.join(result.c, "RUN.BAT"), "w", newline="") as f:
        f.write(batch_file(steps))
    conf = os.path.join(scratch, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONFIG.format(memsize=memsize, xms="true" if xms else "false",
                              mount=os.path.abspath(result.c)))
    env = dict(os.environ)
    env.update(HOME=os.path.join(scratch, "home"), SDL_VIDEODRIVER="dummy",
               SDL_AUDIODRIVER="dummy", XDG_CONFIG_HOME=os.path.join(scratch, "home"))
    with open(os.path.join(scratch, "dosbox.log"), "wb") as log:
        try:
            proc = subprocess.Popen([DOSBOX, "-conf", conf, "-noconsole"], cwd=scratch,
                                    env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            result.failure = "cannot start DOSBox (%s): %s" % (DOSBOX, e)
            return result
        try:
            proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            result.timed_out = True
    for i in range(len(steps)):
        rc = result.path("RC%d.TXT" % i)
        if not os.path.exists(rc):
            break
        with open(rc, "rb") as f:
            result.codes.append(max(int(v) for v in f.read().split()))
    if result.timed_out:
        step = steps[len(result.codes)] if len(result.codes) < len(steps) else "the end of the batch"
        result.failure = ("time-out: DOSBox did not finish within %d s, at step %d (%s): "
                          "a hang, such as an illegal instruction or a read past the input"
                          % (limit, len(result.codes) + 1, step))
    elif not result.exists("DONE.TXT"):
        result.failure = "DOSBox ended before the batch file finished (see %s)" % os.path.join(
            scratch, "dosbox.log")
    return result

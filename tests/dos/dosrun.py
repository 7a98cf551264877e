"""dosrun.py - runs DOS programs headless and within a time limit, in DOSBox
or on FreeDOS booted in qemu.

The machine is chosen by PELK_DOS_MACHINE: "dosbox" (the default) or
"freedos:SETUP", SETUP one of
    noxms    FreeDOS without an XMS driver (real mode)
    xms      FreeDOS with HimemX (real mode)
    emm      HimemX and JEMM386: every program runs in virtual-8086 mode
    jemmex   JEMMEX alone: its own XMS driver, and virtual-8086 mode
The FreeDOS machine is the boot script of the real-DOS kit, found at
PELK_REALDOS when set, else at ../shared/realdos beside the project. A run
asked for without XMS (xms=False) boots without an XMS driver whatever the
set-up.

A DOSBox run gets a scratch folder of its own:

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
import sys
import tempfile
import threading
import time

DOSBOX = os.environ.get("PELK_DOSBOX", "dosbox")
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FREEDOS_SETUPS = {"noxms": ["--noxms"], "xms": ["--xms"], "emm": ["--emm"], "jemmex": ["--jemmex"]}


def machine():
    """("dosbox", None) or ("freedos", SETUP), from PELK_DOS_MACHINE."""
    m = os.environ.get("PELK_DOS_MACHINE", "dosbox")
    if m == "dosbox":
        return "dosbox", None
    kind, _, setup = m.partition(":")
    if kind != "freedos" or setup not in FREEDOS_SETUPS:
        raise SystemExit("PELK_DOS_MACHINE=%s: not dosbox or freedos:%s" % (m, "|".join(FREEDOS_SETUPS)))
    return kind, setup


def realdos():
    """The real-DOS kit's folder, or None when it is not there."""
    d = os.environ.get("PELK_REALDOS") or os.path.join(os.path.dirname(ROOT), "shared", "realdos")
    return d if os.path.exists(os.path.join(d, "run-dos.sh")) else None


def freedos_missing():
    """Why FreeDOS runs can't be made here (None when they can)."""
    d = realdos()
    if not d:
        return "no real-DOS kit (run-dos.sh) at PELK_REALDOS or ../shared/realdos"
    for tool in ("qemu-system-i386", "mcopy", "mformat"):
        if not shutil.which(tool):
            return "%s is missing (Debian: qemu-system-x86, mtools)" % tool
    return None


def is_freedos():
    return machine()[0] == "freedos"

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


def run(steps, files=None, xms=True, memsize=16, limit=120, scratch=None, typed=None, options=(), stop=False):
    """Runs the batch steps on the chosen machine. files maps DOS names to
    bytes or to a host path to copy. typed (FreeDOS only) is a host path
    whose bytes are typed on the keyboard once the steps begin, or a list
    of (seconds, bytes): each piece typed that long after they began; options
    (FreeDOS only) are further options of the boot script; stop (FreeDOS
    only) says the machine is meant to stop before the last step. Returns a
    DosRun; failure is set on a time-out, a machine that cannot start, or a
    batch that did not finish."""
    if scratch is None:
        scratch = tempfile.mkdtemp(prefix="pelkdos-")
    os.makedirs(os.path.join(scratch, "c"), exist_ok=True)
    if is_freedos():
        return run_freedos(steps, files, xms, memsize, limit, scratch, typed, options, stop)
    if typed or options:
        raise ValueError("typed keys and boot options are FreeDOS's only")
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


def run_freedos(steps, files, xms, memsize, limit, scratch, typed, options, stop):
    """The steps as lines of AUTOEXEC.BAT on FreeDOS in qemu. scratch/c (what
    the caller put there, and files) is the disk C:; afterwards scratch/c
    holds the disk's files as the machine left them."""
    result = DosRun(scratch, steps)
    why = freedos_missing()
    if why:
        # CTest reads status 77 as a skip (SKIP_RETURN_CODE).
        print("SKIP: the real DOS machine can't run here: %s" % why)
        sys.exit(77)
    disk_in = os.path.join(scratch, "disk")
    shutil.rmtree(disk_in, ignore_errors=True)
    os.rename(result.c, disk_in)
    for name, data in (files or {}).items():
        target = os.path.join(disk_in, *name.split("\\"))
        if isinstance(data, (bytes, bytearray)):
            with open(target, "wb") as f:
                f.write(data)
        else:
            shutil.copyfile(data, target)
    pieces = typed if isinstance(typed, (list, tuple)) else None
    if pieces:
        # Keys in pieces, each after its pause (seconds since the steps
        # began): the boot script reads them from a pipe, fed anew at each
        # boot.
        typed = os.path.join(scratch, "keys")
    setup = machine()[1]
    args = ["bash", os.path.join(realdos(), "run-dos.sh")] + (FREEDOS_SETUPS[setup] if xms else ["--noxms"])
    args += ["--mem", str(max(memsize, 2)), "--timeout", str(limit), "--in", disk_in, "--out", result.c]
    if typed:
        args += ["--type", typed]
    args += list(options)
    for step in steps:
        args += ["--step", step]
    for boot in range(3):
        feeder = None
        if pieces:
            if os.path.exists(typed):
                os.remove(typed)
            os.mkfifo(typed)
            feeder = threading.Thread(target=type_slowly, args=(typed, pieces), daemon=True)
            feeder.start()
        with open(os.path.join(scratch, "qemu.log"), "wb") as log:
            try:
                proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                      timeout=limit + 60)
                status = proc.returncode
            except subprocess.TimeoutExpired:
                status = 124
        if feeder:
            unblock(typed)
            feeder.join(5)
        # Under a heavy load the emulated machine now and then hangs in the
        # kernel's disk set-up, before the first step: nothing ran (and no
        # key was typed: the boot script types once the steps begin), so the
        # boot is made again.
        started = os.path.join(result.c, "boot.txt")
        with open(started, "rb") if os.path.exists(started) else open(os.devnull, "rb") as f:
            began = b"run-dos: steps begin" in f.read()
        if status != 124 or began:
            break
        shutil.rmtree(result.c, ignore_errors=True)
    shutil.rmtree(disk_in, ignore_errors=True)
    os.makedirs(result.c, exist_ok=True)
    levels = os.path.join(result.c, "errorlevel")
    if os.path.exists(levels):
        with open(levels) as f:
            result.codes = [int(v) for v in f.read().split()]
    if status == 124:
        result.timed_out = True
        step = steps[len(result.codes)] if len(result.codes) < len(steps) else "the end of the batch"
        result.failure = ("time-out: FreeDOS (%s) did not finish within %d s, at step %d (%s): a hang, "
                          "or a program waiting for keys" % (setup, limit, len(result.codes) + 1, step))
    elif stop and status == 3:
        pass  # stopped where it was meant to
    elif status != 0 or len(result.codes) != len(steps):
        with open(os.path.join(scratch, "qemu.log"), "rb") as f:
            said = f.read().decode(errors="replace").strip()
        result.failure = "FreeDOS (%s) ended before the last step (status %d): %s" % (setup, status, said)
    return result


def type_slowly(pipe, pieces):
    """Writes each (pause, bytes) piece to the pipe after its pause."""
    try:
        with open(pipe, "wb", buffering=0) as f:
            start = time.monotonic()
            for pause, keys in pieces:
                time.sleep(max(0.0, start + pause - time.monotonic()))
                f.write(keys)
    except OSError:
        pass  # the machine ended before every key was typed


def unblock(pipe):
    """Lets a writer still waiting for the pipe's reader go."""
    try:
        fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        os.close(fd)
    except OSError:
        pass

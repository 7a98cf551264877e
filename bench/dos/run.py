#!/usr/bin/env python3
"""run.py - the DOS benchmarks: runs the programs the dos preset built (it
builds nothing) in DOSBox and on FreeDOS in qemu, and prints each ratio with
its spread. Not a test.

    bench/dos/run.py [options] BIN

BIN is the DOS build's bin folder (build-dos/bin). Each set-up is one
machine session: a warm-up, then --runs rounds, each running every version
of the job once in turn, so that the two times of a ratio are always taken
side by side, under the same load, in the same session. A ratio's figure is
the median of the rounds' ratios, with the least and the greatest.

Set-ups (--setups, comma-separated; default all but the no-XMS ones):
    dosbox-normal-max     DOSBox, normal core, cycles=max
    dosbox-dynamic-max    DOSBox, dynamic core, cycles=max
    dosbox-normal-fixed   DOSBox, normal core, cycles=fixed --fixed-cycles: the
                          emulated clock then counts instructions, not host time
    dosbox-dynamic-fixed  the same with the dynamic core
    qemu                  FreeDOS and HIMEMX in qemu (/work/shared/realdos)
    dosbox-noxms, qemu-noxms  without an XMS driver at all

Versions of the job (bench/dos/wordjob.h; the job's own clock, load and exit
left out):
    c-pool    plain C, lines and nodes carved from 16 KB pools
    c-malloc  plain C, one malloc per line and per node
    pelk16    pelk release, 16 buffers, extended memory
    pelk100   pelk release, 100 buffers, extended memory
    debug16   pelk debug, 16 buffers, extended memory
    swap16    pelk release, 16 buffers, the swap file alone
and, timed whole by TIMEIT (load and exit included, less a program that
does nothing): LINESTOR and the plain reader PLAINRD on one text, same
output. The counters build (WORDPCNT) runs once per session for pelk16 and
swap16 and PIECES three times (--pieces operations a piece).

Every run's output is checked: all versions of the job must print the same
results, and LINESTOR the same bytes as PLAINRD; a figure is refused
otherwise.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dos"))
import dosrun  # noqa: E402

REALDOS = os.environ.get("PELK_REALDOS", "/work/shared/realdos/run-dos.sh")

PROGRAMS = ["WORDPELK", "WORDPDBG", "WORDPCNT", "WORDC", "PLAINRD", "PIECES", "TIMEIT", "LINESTOR"]

SETUPS = {
    "dosbox-normal-max": ("dosbox", "normal", "max", True),
    "dosbox-dynamic-max": ("dosbox", "dynamic", "max", True),
    "dosbox-normal-fixed": ("dosbox", "normal", "fixed", True),
    "dosbox-dynamic-fixed": ("dosbox", "dynamic", "fixed", True),
    "qemu": ("qemu", None, None, True),
    "dosbox-noxms": ("dosbox", "normal", "max", False),
    "qemu-noxms": ("qemu", None, None, False),
}
DEFAULT_SETUPS = "dosbox-normal-max,dosbox-dynamic-max,dosbox-normal-fixed,dosbox-dynamic-fixed,qemu"


def versions(a):
    job = "%d %d" % (a.lines, a.queries)
    return [
        ("c-pool", "WORDC %s p" % job),
        ("c-malloc", "WORDC %s m" % job),
        ("pelk16", "WORDPELK %s 16 x" % job),
        ("pelk100", "WORDPELK %s 100 x" % job),
        ("debug16", "WORDPDBG %s 16 x" % job),
        ("swap16", "WORDPELK %s 16 s" % job),
    ]


# (name, numerator, denominator, target): ratios of the job's own times, and
# of whole processes.
RATIOS = [
    ("pelk 16 buffers XMS / plain C pools", "pelk16", "c-pool", "<= 1.5"),
    ("plain C malloc / plain C pools", "c-malloc", "c-pool", ""),
    ("pelk 100 buffers XMS / plain C pools", "pelk100", "c-pool", ""),
    ("pelk 16 buffers swap file only / the same with XMS", "swap16", "pelk16", "<= 4"),
    ("pelk debug / pelk release (16 buffers XMS)", "debug16", "pelk16", "<= 1.2"),
    ("LINESTOR / plain DOS reader, same output", "linestor", "plainrd", "<= 1.2"),
]


def make_text(lines):
    """The text LINESTOR and PLAINRD read: words of a small vocabulary, lines
    of up to 79 characters, LF ends; and the requests (every line once, and
    some ranges)."""
    rnd = random.Random(30)
    vocab = ["".join(rnd.choice("abcdefghijklmnoprstuvw") for _ in range(rnd.randint(2, 9)))
             for _ in range(500)]
    out = []
    for _ in range(lines):
        line = " ".join(rnd.choice(vocab) for _ in range(rnd.randint(1, 12)))
        out.append(line[:79] + "\n")
    text = "".join(out).encode()
    req = ["0 %d" % lines] + ["%d %d" % (s, s + 50) for s in
                              (rnd.randrange(lines) for _ in range(40))]
    return text, ("\n".join(req) + "\n").encode()


def steps_for(a, vers, counters):
    steps = ["WORDC %d %d p >NUL" % (a.lines, a.queries)]  # warm-up (cycles=max climbs)
    steps.append("TIMEIT W.LOG warm LINESTOR.EXE T.TXT <REQ.TXT >NUL")
    if a.pieces:
        for k in range(3):
            steps.append("PIECES %d >PIECES%d.TXT" % (a.pieces, k))
    if counters:
        steps.append("WORDPCNT %d %d 16 x CNT16.TXT >CNTO16.TXT" % (a.lines, a.queries))
        steps.append("WORDPCNT %d %d 16 s CNTS16.TXT >CNTOS16.TXT" % (a.lines, a.queries))
    for r in range(a.runs):
        for i, (_, cmd) in enumerate(vers):
            steps.append("%s >R%dV%d.TXT" % (cmd, r, i))
        steps.append("TIMEIT T%d.LOG linestor LINESTOR.EXE T.TXT <REQ.TXT >R%dLS.TXT" % (r, r))
        steps.append("TIMEIT T%d.LOG plainrd PLAINRD.EXE T.TXT <REQ.TXT >R%dRD.TXT" % (r, r))
        steps.append("TIMEIT T%d.LOG empty TIMEIT.EXE >NUL" % r)
    if a.big:
        steps.append("WORDPELK %d %d 16 x >BIGX.TXT" % (a.big, a.queries))
        if a.big_swap:
            steps.append("WORDPELK %d %d 16 s >BIGS.TXT" % (a.big, a.queries))
    return steps


class Folder:
    """The files a session left, by DOS name in any case."""

    def __init__(self, path):
        self.path = path

    def read(self, name):
        for entry in os.listdir(self.path):
            if entry.upper() == name.upper():
                with open(os.path.join(self.path, entry), "rb") as f:
                    return f.read()
        return None


def run_dosbox(a, setup, files, steps, scratch):
    _, core, cycles, xms = SETUPS[setup]
    conf = dosrun.CONFIG.replace("core=normal", "core=%s" % core)
    conf = conf.replace("cycles=max", "cycles=%s" % ("max" if cycles == "max" else
                                                     "fixed %d" % a.fixed_cycles))
    saved = dosrun.CONFIG
    dosrun.CONFIG = conf
    try:
        r = dosrun.run(steps, files=files, xms=xms, memsize=32, limit=a.limit, scratch=scratch)
    finally:
        dosrun.CONFIG = saved
    if r.failure:
        raise SystemExit("%s: %s" % (setup, r.failure))
    return Folder(r.c), r.codes


def run_qemu(a, setup, files, steps, scratch):
    xms = SETUPS[setup][3]
    src = os.path.join(scratch, "in")
    out = os.path.join(scratch, "out")
    os.makedirs(src)
    for name, data in files.items():
        if isinstance(data, bytes):
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        else:
            shutil.copyfile(data, os.path.join(src, name))
    cmd = [REALDOS, "--xms" if xms else "--noxms", "--mem", "32", "--disk", "64",
           "--timeout", str(a.limit), "--in", src, "--out", out]
    for s in steps:
        cmd += ["--step", s]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise SystemExit("%s: run-dos.sh ended with %d:\n%s" % (setup, p.returncode,
                                                              p.stdout.decode(errors="replace")))
    with open(os.path.join(out, "errorlevel")) as f:
        codes = [int(v) for v in f.read().split()]
    return Folder(out), codes


def job_time(out):
    """The job's results (the lines before the time) and its microseconds."""
    lines = out.decode().replace("\r", "").strip().split("\n")
    t = [l for l in lines if l.startswith("time us ")]
    if not t:
        raise ValueError("no time line in %r" % out[:200])
    return "\n".join(l for l in lines if not l.startswith("time")), int(t[0].split()[2]), t[0]


def spread(values):
    return statistics.median(values), min(values), max(values)


def fmt(m, lo, hi):
    return "%.2f x [%.2f - %.2f]" % (m, lo, hi)


def session(a, setup, bin_dir, text, req):
    vers = versions(a)
    files = {p + ".EXE": os.path.join(bin_dir, p + ".EXE") for p in PROGRAMS}
    files["T.TXT"] = text
    files["REQ.TXT"] = req
    counters = setup == a.counters_in
    steps = steps_for(a, vers, counters)
    scratch = tempfile.mkdtemp(prefix="pelkbench-", dir=a.scratch)
    with open("/proc/loadavg") as f:
        load0 = f.read().split()[:3]
    start = time.time()
    runner = run_qemu if SETUPS[setup][0] == "qemu" else run_dosbox
    folder, codes = runner(a, setup, files, steps, scratch)
    wall = time.time() - start
    with open("/proc/loadavg") as f:
        load1 = f.read().split()[:3]
    bad = [(steps[i], c) for i, c in enumerate(codes) if c != 0 and "empty" not in steps[i]]
    if bad or len(codes) != len(steps):
        raise SystemExit("%s: steps failed: %s (%d of %d ran)" % (setup, bad, len(codes), len(steps)))

    times = {name: [] for name, _ in vers}
    times.update(linestor=[], plainrd=[])
    reference = None
    for r in range(a.runs):
        for i, (name, _) in enumerate(vers):
            res, us, _ = job_time(folder.read("R%dV%d.TXT" % (r, i)))
            if reference is None:
                reference = res
            elif res != reference:
                raise SystemExit("%s: %s printed other results:\n%s\nagainst\n%s" % (setup, name, res,
                                                                                     reference))
            times[name].append(us)
        ls, rd = folder.read("R%dLS.TXT" % r), folder.read("R%dRD.TXT" % r)
        if ls != rd or not ls:
            raise SystemExit("%s: LINESTOR and PLAINRD printed different bytes in round %d" % (setup, r))
        log = {}
        for line in folder.read("T%d.LOG" % r).decode().split("\n"):
            if line.strip():
                name, us, _ = line.split()
                log[name] = int(us)
        times["linestor"].append(log["linestor"] - log["empty"])
        times["plainrd"].append(log["plainrd"] - log["empty"])

    print("\n== %s: %d rounds, session %.1f s wall, load %s at its start, %s at its end" %
          (setup, a.runs, wall, " ".join(load0), " ".join(load1)))
    print("job: %d lines, %d queries; %s" % (a.lines, a.queries, reference.replace("\n", "; ")))
    print("%-58s %-24s %s" % ("ratio (rounds side by side)", "median [least - greatest]", "target"))
    result = {}
    for label, num, den, target in RATIOS:
        rs = [n / d for n, d in zip(times[num], times[den]) if d > 0]
        m = spread(rs)
        result[label] = m
        print("%-58s %-24s %s" % (label, fmt(*m), target))
    print("%-58s %s" % ("time (ms, median of the rounds)", ""))
    for name in [v[0] for v in vers] + ["linestor", "plainrd"]:
        m = spread(times[name])
        print("  %-12s %10.1f ms [%.1f - %.1f]" % (name, m[0] / 1000, m[1] / 1000, m[2] / 1000))
    if counters:
        for label, f in (("pelk16", "CNT16.TXT"), ("swap16", "CNTS16.TXT")):
            data = folder.read(f)
            if data:
                print("counters %s: %s" % (label, " ".join(data.decode().split())))
    pieces = {}
    for k in range(3):
        data = folder.read("PIECES%d.TXT" % k)
        for line in (data or b"").decode().replace("\r", "").strip().split("\n"):
            w = line.split()
            if len(w) == 6 and w[0] == "piece":
                pieces.setdefault(w[1], []).append(float(w[5]))
    if pieces:
        print("pieces (us an operation, median [least - greatest] of 3 runs of %d):" % a.pieces)
        for name, us in pieces.items():
            m = spread(us)
            print("  %-14s %9.2f [%.2f - %.2f]" % (name, m[0], m[1], m[2]))
    for f in ("BIGX.TXT", "BIGS.TXT"):
        data = folder.read(f)
        if data:
            _, us, t = job_time(data)
            print("big job (%d lines) %s: %.1f s  (%s)" % (a.big, f[3:4] == "X" and "XMS" or "swap file",
                                                           us / 1e6, t))
    if not a.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print("files kept in", scratch)
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bin", help="the DOS build's bin folder (build-dos/bin)")
    p.add_argument("--setups", default=DEFAULT_SETUPS)
    p.add_argument("--runs", type=int, default=5, help="rounds a session (default 5)")
    p.add_argument("--lines", type=int, default=3000, help="lines of the job (default 3000)")
    p.add_argument("--queries", type=int, default=1000, help="queries of the job (default 1000)")
    p.add_argument("--text-lines", type=int, default=4000, help="lines of LINESTOR's text (default 4000)")
    p.add_argument("--pieces", type=int, default=1000, help="operations a piece (0: no pieces)")
    p.add_argument("--counters-in", default="dosbox-normal-max",
                   help="the set-up whose session also runs the counters build")
    p.add_argument("--big", type=int, default=0, help="also the job at this many lines, pelk 16 XMS")
    p.add_argument("--big-swap", action="store_true", help="and with the swap file alone (slow)")
    p.add_argument("--fixed-cycles", type=int, default=50000)
    p.add_argument("--limit", type=int, default=3000, help="seconds a session may take")
    p.add_argument("--scratch", default=None)
    p.add_argument("--keep", action="store_true", help="keep each session's files")
    a = p.parse_args()
    for prog in PROGRAMS:
        if not os.path.exists(os.path.join(a.bin, prog + ".EXE")):
            raise SystemExit("%s.EXE is not in %s: build the dos preset first" % (prog, a.bin))
    text, req = make_text(a.text_lines)
    print("DOS benchmarks, %s UTC; host %s, %d processors" % (
        time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()), os.uname().nodename, os.cpu_count()))
    for setup in a.setups.split(","):
        if setup not in SETUPS:
            raise SystemExit("unknown set-up %s (%s)" % (setup, ", ".join(SETUPS)))
        session(a, setup, a.bin, text, req)


if __name__ == "__main__":
    main()

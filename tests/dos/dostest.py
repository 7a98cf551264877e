"""dostest.py - the DOS programs in DOSBox against the host programs.

    dostest.py same    DOSBIN HOSTBIN SCRATCH release|debug xms|noxms
    dostest.py travel  DOSBIN HOSTBIN SCRATCH release|debug xms|noxms
    dostest.py machines DOSBIN SCRATCH release|debug    (PELK_DOS_MACHINE=freedos:...)
    dostest.py noattach DOSBIN SCRATCH release|debug
    dostest.py ownfile DOSBIN SCRATCH release|debug
    dostest.py xmscheck DOSBIN HOSTBIN SCRATCH release|debug xms|small|none
    dostest.py allapi  DOSBIN SCRATCH
    dostest.py size    DOSBIN
    dostest.py filetest DOSBIN SCRATCH
    dostest.py texttest DOSBIN SCRATCH
    dostest.py unarmed DOSBIN SCRATCH release|debug

same: LINESTOR (LSTORDBG) leaves swap files byte-identical to linestore's
(linestore-dbg's) for the same text and prints the same lines; the only
differences allowed are CR LF for LF in the output and the array header's
plist slot (a far address of the run that wrote it).
travel: a bank detached on DOS attaches on the host under the names DOS
gave its files, and one detached on the host attaches on DOS, read-only and
read-write, printing every line.
machines: a bank made on DOSBox attaches on FreeDOS, and one made on
FreeDOS on DOSBox, read-only and read-write, printing every line.
noattach: LINEREAT in an empty folder says so and ends with errorlevel 1.
ownfile: LINESTOR given its own swap or state file as the text (by name, in
any case) refuses it with errorlevel 1 and leaves the bank as it was.
xmscheck: the check program passes on DOS and on the host (emulated driver)
and both log the same driver answers, but for the listed differences.
allapi: the whole-API program of each configuration runs to its end and
leaves no bank file behind.
size: each DOS program's code fits in 64 KB, and the whole-API programs
leave a user the room promised (see ROOM).
filetest: the C runtime's file functions pass their checks on DOS, the
files they leave hold the bytes DOS should have (CR LF in text mode), and
exit runs the atexit functions last first and writes what they print.
texttest: the text-reading rules' table of cases (the host tests' table)
passes on DOS, through a file in text mode and through standard input.
unarmed: a program that runs out of heap without arming alloc_fail gets
the library's message that it was never set and errorlevel 1, with what it
printed before written out.

Prints what it compares and exits 1 on the first kind of mismatch.
"""

import os
import re
import shutil
import struct
import subprocess
import sys

import dosrun
import footprint

HOST_NAMES = {"release": ("linestore", "linereattach", "xmscheck"),
              "debug": ("linestore-dbg", "linereattach-dbg", "xmscheck-dbg")}
DOS_NAMES = {"release": ("LINESTOR", "LINEREAT", "XMSCHECK"),
             "debug": ("LSTORDBG", "LREATDBG", "XMSCHDBG")}
SWAP_FILES = {"release": ("zzzswp1.zzz",), "debug": ("zzzswp1.zzz", "zzzswp0.zzz")}

# The dialogue's requests: every line, then a range.
REQUESTS = "0 -1\n5 9\n"


def texts():
    """The test texts by DOS file name: name -> bytes."""
    t = {}
    t["THREE.TXT"] = b"alpha\nbeta\ngamma\n"
    t["L2500.TXT"] = b"".join(b"line %d %s\n" % (i, b"x" * (i % 61)) for i in range(2500))
    t["L20000.TXT"] = b"".join(b"%05d %s\n" % (i, b"abcdefgh"[: i % 9]) for i in range(20000))
    t["L79.TXT"] = b"first\n" + bytes(range(48, 48 + 79)) + b"\nlast\n"
    t["CRLF.TXT"] = b"one\r\ntwo\r\n\r\nfour\r\n"
    t["STRAYCR.TXT"] = b"a\r\r\nb\r\r\r\nc\rd\r\n\r\r\n\re\n"
    t["LONG.TXT"] = b"short\n" + b"".join(bytes([65 + i % 26]) for i in range(200)) + b"\nend\n"
    t["EMPTY.TXT"] = b""
    return t


def dos_program(dosbin, name):
    p = os.path.join(dosbin, name + ".EXE")
    if os.path.exists(p):
        return p
    sys.exit("FAIL: no DOS program %s.EXE in %s" % (name, dosbin))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def host_run(folder, prog, args, stdin, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([prog] + args, cwd=folder, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=e, timeout=120)
    return p.returncode, p.stdout


def file_in(folder, name):
    """A file of the folder by name, whatever its case."""
    for entry in os.listdir(folder):
        if entry.lower() == name.lower():
            return os.path.join(folder, entry)
    return None


def dos_text(s):
    return s.replace("\n", "\r\n").encode()


def run_or_fail(steps, files, xms, memsize, scratch, limit=300):
    r = dosrun.run(steps, files=files, xms=xms, memsize=memsize, limit=limit, scratch=scratch)
    if r.failure:
        sys.exit("FAIL: %s" % r.failure)
    return r


def array_header(data):
    """File offset of the line array's header in a swap file: the bank's
    first chunk, normally at offset 0; found from its fields (record size 4,
    bank 1) wherever it is."""
    for at in range(0, max(len(data) - 26, 0)):
        size, = struct.unpack_from("<h", data, at + 14)
        if size == 4 and data[at + 26] == 1:
            return at
    return None


def compare_swap(name, host, dos):
    """Differences of two swap files outside the array header's plist slot."""
    if len(host) != len(dos):
        return "%s: %d bytes on the host, %d on DOS" % (name, len(host), len(dos))
    diff = [i for i in range(len(host)) if host[i] != dos[i]]
    if not diff:
        return None
    at = array_header(host) if name.lower() == "zzzswp1.zzz" else None
    if at is not None:
        slot = range(at + 22, at + 26)
        rest = [i for i in diff if i not in slot]
        if not rest:
            return None
        diff = rest
    return "%s: %d bytes differ, the first at offset %d (host %02x, DOS %02x)" % (
        name, len(diff), diff[0], host[diff[0]], dos[diff[0]])


def as_dos(host_out):
    """What a DOS program prints for what the host program printed: every
    LF as CR LF (so that a lone LF on DOS is a difference)."""
    return host_out.replace(b"\n", b"\r\n")


def first_difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return "at byte %d: host %r, DOS %r" % (n, a[max(0, n - 20):n + 20], b[max(0, n - 20):n + 20])


def cmd_same(dosbin, hostbin, scratch, config, xms):
    lstore, _, _ = HOST_NAMES[config]
    dstore, _, _ = DOS_NAMES[config]
    prog = dos_program(dosbin, dstore)
    exe = os.path.basename(prog).upper()
    fresh(scratch)
    files = {exe: prog, "IN.TXT": dos_text(REQUESTS)}
    steps = []
    for i, (name, data) in enumerate(texts().items()):
        files["T%d\\%s" % (i, name)] = data
        steps += ["CD T%d" % i, "..\\%s %s X <..\\IN.TXT >OUT.TXT" % (exe, name), "CD .."]
    # Subfolders: the driver writes files by DOS name, so make them here.
    dos = os.path.join(scratch, "dos")
    os.makedirs(os.path.join(dos, "c"))
    for key in list(files):
        if "\\" in key:
            sub, name = key.split("\\")
            os.makedirs(os.path.join(dos, "c", sub), exist_ok=True)
            with open(os.path.join(dos, "c", sub, name), "wb") as f:
                f.write(files.pop(key))
    r = run_or_fail(steps, files, xms == "xms", 16, dos)
    problems = []
    for i, (name, data) in enumerate(texts().items()):
        host = fresh(os.path.join(scratch, "host", "T%d" % i))
        with open(os.path.join(host, name), "wb") as f:
            f.write(data)
        rc, out = host_run(host, os.path.join(hostbin, lstore), [name, "x"], REQUESTS.encode())
        dfolder = os.path.join(r.c, "T%d" % i)
        code = r.codes[3 * i + 1]
        if code != rc:
            problems.append("%s: exit code %d on the host, %d on DOS" % (name, rc, code))
        dout = open(file_in(dfolder, "OUT.TXT"), "rb").read()
        if dout != as_dos(out):
            problems.append("%s: output differs %s" % (name, first_difference(as_dos(out), dout)))
        for swap in SWAP_FILES[config]:
            hp, dp = file_in(host, swap), file_in(dfolder, swap)
            if not hp or not dp:
                problems.append("%s: %s %s" % (name, swap, "missing on the host" if not hp else "missing on DOS"))
                continue
            why = compare_swap(swap, open(hp, "rb").read(), open(dp, "rb").read())
            if why:
                problems.append("%s: %s" % (name, why))
        print("%s %s: %d lines, %s" % ("ok  " if not problems else "    ", name, data.count(b"\n"),
                                       "same files, same answers" if not problems else "see below"))
    return report(problems)


def report(problems):
    for p in problems:
        print("FAIL " + p)
    print("PASS" if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


def cmd_travel(dosbin, hostbin, scratch, config, xms):
    lstore, lreat, _ = HOST_NAMES[config]
    dstore, dreat, _ = DOS_NAMES[config]
    pstore, preat = dos_program(dosbin, dstore), dos_program(dosbin, dreat)
    estore, ereat = os.path.basename(pstore).upper(), os.path.basename(preat).upper()
    text = texts()["L2500.TXT"]
    fresh(scratch)
    problems = []

    # The reference: the bank made and reattached on the host.
    ref = fresh(os.path.join(scratch, "ref"))
    open(os.path.join(ref, "T.TXT"), "wb").write(text)
    host_run(ref, os.path.join(hostbin, lstore), ["T.TXT", "x"], REQUESTS.encode())
    _, expected = host_run(ref, os.path.join(hostbin, lreat), [], REQUESTS.encode())
    if expected.count(b"\n") < 2500:
        return report(["the host's own reattach prints %d lines, not every line" % expected.count(b"\n")])

    # Made on DOS, attached on the host read-only and then read-write.
    d = os.path.join(scratch, "made-on-dos")
    r = run_or_fail(["%s T.TXT X <IN.TXT >OUT.TXT" % estore], {estore: pstore, "T.TXT": text,
                    "IN.TXT": dos_text(REQUESTS)}, xms == "xms", 16, d)
    # The files are copied under the names DOS gave them (capitals), as a
    # user copies them; the host finds them so and adds no second spelling.
    host = fresh(os.path.join(scratch, "attached-on-host"))
    for swap in SWAP_FILES[config]:
        src = file_in(r.c, swap)
        if not src:
            problems.append("DOS left no %s" % swap)
        else:
            shutil.copyfile(src, os.path.join(host, os.path.basename(src)))
    copied = sorted(os.listdir(host))
    for args in ([], ["rw"]):
        rc, out = host_run(host, os.path.join(hostbin, lreat), args, REQUESTS.encode())
        if rc != 0 or out != expected:
            problems.append("bank from DOS, host %s %s: exit %d, %s" % (
                lreat, " ".join(args) or "(read-only)", rc, first_difference(expected, out)))
        if sorted(os.listdir(host)) != copied:
            problems.append("bank from DOS, host %s %s: the folder held %s and then %s" % (
                lreat, " ".join(args) or "(read-only)", " ".join(copied), " ".join(sorted(os.listdir(host)))))

    # Made on the host, attached on DOS read-only and then read-write.
    made = fresh(os.path.join(scratch, "made-on-host"))
    open(os.path.join(made, "T.TXT"), "wb").write(text)
    host_run(made, os.path.join(hostbin, lstore), ["T.TXT", "x"], REQUESTS.encode())
    files = {ereat: preat, "IN.TXT": dos_text(REQUESTS)}
    for swap in SWAP_FILES[config]:
        files[swap.upper()] = os.path.join(made, swap)
    r = run_or_fail(["%s <IN.TXT >RO.TXT" % ereat, "%s RW <IN.TXT >RW.TXT" % ereat], files,
                    xms == "xms", 16, os.path.join(scratch, "attached-on-dos"))
    for i, out in enumerate(("RO.TXT", "RW.TXT")):
        got = r.read(out)
        if r.codes[i] != 0 or got != as_dos(expected):
            problems.append("bank from the host, DOS %s %s: errorlevel %d, %s" % (
                ereat, out, r.codes[i], first_difference(as_dos(expected), got)))
    if not problems:
        print("ok   2500 lines: DOS to host and host to DOS, read-only and read-write")
    return report(problems)


def cmd_machines(dosbin, scratch, config):
    """A bank made on DOSBox attaches on FreeDOS and one made on FreeDOS on
    DOSBox, read-only and read-write, printing every line; the FreeDOS
    set-up is PELK_DOS_MACHINE's."""
    real = os.environ.get("PELK_DOS_MACHINE", "dosbox")
    if not real.startswith("freedos"):
        sys.exit("FAIL: machines compares DOSBox with FreeDOS: set PELK_DOS_MACHINE=freedos:SETUP")
    dstore, dreat = DOS_NAMES[config][:2]
    pstore, preat = dos_program(dosbin, dstore), dos_program(dosbin, dreat)
    estore, ereat = os.path.basename(pstore).upper(), os.path.basename(preat).upper()
    text = texts()["L2500.TXT"]
    fresh(scratch)
    problems = []
    expected = None
    for made, attached in (("dosbox", real), (real, "dosbox")):
        os.environ["PELK_DOS_MACHINE"] = made
        where = os.path.join(scratch, "made-on-" + made.replace(":", "-"))
        r = run_or_fail(["%s T.TXT X <IN.TXT >OUT.TXT" % estore, "%s <IN.TXT >REF.TXT" % ereat],
                        {estore: pstore, ereat: preat, "T.TXT": text, "IN.TXT": dos_text(REQUESTS)}, True, 16,
                        where)
        ref = r.read("REF.TXT")
        if expected is None:
            expected = ref
        if r.codes != [0, 0] or ref != expected or ref.count(b"\r\n") < 2500:
            problems.append("made on %s: errorlevels %s, its own attach %s" % (
                made, r.codes, first_difference(expected, ref)))
        files = {ereat: preat, "IN.TXT": dos_text(REQUESTS)}
        for swap in SWAP_FILES[config]:
            path = file_in(r.c, swap)
            if path:
                files[swap.upper()] = path
            else:
                problems.append("made on %s: no %s" % (made, swap))
        os.environ["PELK_DOS_MACHINE"] = attached
        a = run_or_fail(["%s <IN.TXT >RO.TXT" % ereat, "%s RW <IN.TXT >RW.TXT" % ereat], files, True, 16,
                        os.path.join(scratch, "attached-on-" + attached.replace(":", "-")))
        for i, out in enumerate(("RO.TXT", "RW.TXT")):
            got = a.read(out)
            if a.codes[i] != 0 or got != expected:
                problems.append("made on %s, attached on %s, %s: errorlevel %d, %s" % (
                    made, attached, out, a.codes[i], first_difference(expected, got)))
    os.environ["PELK_DOS_MACHINE"] = real
    if not problems:
        print("ok   2500 lines: DOSBox to %s and back, read-only and read-write" % real)
    return report(problems)


def cmd_noattach(dosbin, scratch, config):
    _, dreat, _ = DOS_NAMES[config]
    preat = dos_program(dosbin, dreat)
    ereat = os.path.basename(preat).upper()
    fresh(scratch)
    r = run_or_fail(["%s <NUL >OUT.TXT" % ereat], {ereat: preat}, True, 16, scratch, limit=60)
    out = r.read("OUT.TXT")
    problems = []
    if out != b"Can't attach bank!\r\n":
        problems.append("%s in an empty folder printed %r" % (ereat, out))
    if r.codes[0] != 1:
        problems.append("%s in an empty folder ended with errorlevel %d, not 1" % (ereat, r.codes[0]))
    return report(problems)


def cmd_ownfile(dosbin, scratch, config):
    dstore, dreat, _ = DOS_NAMES[config]
    pstore, preat = dos_program(dosbin, dstore), dos_program(dosbin, dreat)
    estore, ereat = os.path.basename(pstore).upper(), os.path.basename(preat).upper()
    fresh(scratch)
    files = {estore: pstore, ereat: preat, "THREE.TXT": texts()["THREE.TXT"], "IN.TXT": dos_text("0 3\n")}
    texts_tried = ["ZZZSWP1.ZZZ", "zzzswp1.zzz", "ZZZSWP1.ZRC"] + (["ZZZSWP0.ZZZ"] if config == "debug" else [])
    steps = ["%s THREE.TXT D <IN.TXT >OUT0.TXT" % estore, "COPY IN.TXT ZZZSWP1.ZRC"]
    steps += ["%s %s D <IN.TXT >OUT%d.TXT" % (estore, t, i + 1) for i, t in enumerate(texts_tried)]
    steps += ["DEL ZZZSWP1.ZRC"]
    steps += ["%s <IN.TXT >LAST.TXT" % ereat]
    r = run_or_fail(steps, files, True, 16, scratch, limit=60)
    problems = []
    for i, t in enumerate(texts_tried):
        out = r.read("OUT%d.TXT" % (i + 1))
        want = ("linestore: can't store %s: it is the bank's file %s.\r\n" % (t, t.lower())).encode()
        if out != want:
            problems.append("%s %s printed %r, not %r" % (estore, t, out, want))
        if r.codes[i + 2] != 1:
            problems.append("%s %s ended with errorlevel %d, not 1" % (estore, t, r.codes[i + 2]))
    last = r.read("LAST.TXT")
    if b"  0: alpha\r\n  1: beta\r\n  2: gamma\r\n" not in last:
        problems.append("the bank lost its lines: %s printed %r" % (ereat, last))
    return report(problems)


# Where DOSBox's driver and the emulated one answer differently, and why. The
# field (every field for "*") is replaced by "*" on both sides before the
# logs are compared; any other difference fails the test.
LOG_NORMALISED = {
    # DOSBox numbers its handles 1, 2, ...; the emulated driver from 1000h in
    # steps of 8, so that a made-up handle is refused.
    ("XMM_AllocateExtended(64)", "dx"): "handle values are opaque, the driver's own choice",
    # DOSBox offers no high memory area (version DX 0; requests and releases
    # answer 90h); the emulated machine has one, free (DX 1; 93h for a
    # release of an HMA not held). The library never uses the HMA.
    ("XMM_RequestHMA(65535)", "*"): "the HMA exists only on the emulated machine",
    ("XMM_ReleaseHMA", "*"): "as above",
    ("XMM_ReleaseHMA(again)", "*"): "as above",
    # DOSBox with umb=false answers 80h (not implemented); the emulated
    # driver hands out UMBs from D000h. The library never uses UMBs.
    ("XMM_RequestUMB(16)", "*"): "upper memory exists only on the emulated machine",
}

# A real driver on FreeDOS (HimemX, JEMMEX) answers further calls its own
# way; these fields are its own too, and not compared.
LOG_NORMALISED_REAL = {
    # The driver's internal revision: HimemX 3.24h, JEMMEX 3.1Dh.
    ("XMM_Version", "bx"): "the driver's own revision",
    # DOS=HIGH keeps A20 on for the kernel in the HMA: A20 reads as on, and
    # a disable answers 94h (A20 still on), as it should.
    ("XMM_QueryA20", "ax"): "DOS=HIGH keeps A20 on",
    ("XMM_GlobalDisableA20", "*"): "as above",
    ("XMM_DisableA20", "*"): "as above",
    # The size of the machine's extended memory, the driver's count of free
    # handles and the place it gives a block.
    ("XMM_QueryLargestFree", "ax"): "the machine's size",
    ("XMM_QueryLargestFree(after)", "ax"): "as above",
    ("XMM_GetHandleInfo", "bx"): "the driver's number of handles",
    ("XMM_LockExtended", "dx"): "the block's linear address, the driver's placement",
    ("XMM_LockExtended", "bx"): "as above",
}

# The emulated machine the host run is given for each DOSBox configuration:
# DOSBox offers memsize MB less the first MB and the high memory area as
# extended memory (15296 KB for 16 MB, 960 KB for 2 MB) and 49 handles.
XMS_MODES = {
    "xms": (True, 16, {"PELK_XMS_KB": "15296", "PELK_XMS_HANDLES": "49"}),
    "small": (True, 2, {"PELK_XMS_KB": "960", "PELK_XMS_HANDLES": "49"}),
    "none": (False, 16, {"PELK_XMS_KB": "0"}),
}


def normalise(log):
    skip = dict(LOG_NORMALISED)
    if dosrun.is_freedos():
        skip.update(LOG_NORMALISED_REAL)
    lines = []
    for line in log.replace(b"\r\n", b"\n").decode(errors="replace").splitlines():
        call, _, rest = line.partition(" ")
        if (call, "*") in skip:
            lines.append(call + " *")
            continue
        fields = []
        for f in rest.split():
            key, _, value = f.partition("=")
            fields.append("%s=*" % key if (call, key) in skip else f)
        lines.append(" ".join([call] + fields))
    return lines


def cmd_xmscheck(dosbin, hostbin, scratch, config, mode):
    xms, memsize, env = XMS_MODES[mode]
    prog = dos_program(dosbin, DOS_NAMES[config][2])
    exe = os.path.basename(prog).upper()
    fresh(scratch)
    r = run_or_fail(["%s %s XMMLOG.TXT >OUT.TXT" % (exe, mode)],
                    {exe: prog}, xms, memsize, os.path.join(scratch, "dos"))
    dout = r.read("OUT.TXT").decode(errors="replace")
    host = fresh(os.path.join(scratch, "host"))
    rc, hout = host_run(host, os.path.join(hostbin, HOST_NAMES[config][2]), [mode, "XMMLOG.TXT"],
                        b"", env)
    print("--- DOS (%s, memsize %d, xms %s):\n%s--- host (%s):\n%s" % (
        os.environ.get("PELK_DOS_MACHINE", "dosbox"), memsize, xms, dout, " ".join("%s=%s" % kv for kv in env.items()), hout.decode(errors="replace")))
    problems = []
    if r.codes[0] != 0:
        problems.append("the check program failed on DOS (errorlevel %d)" % r.codes[0])
    if rc != 0:
        problems.append("the check program failed on the host (exit %d)" % rc)
    dlog = normalise(r.read("XMMLOG.TXT")) if r.exists("XMMLOG.TXT") else []
    hlog = normalise(open(os.path.join(host, "XMMLOG.TXT"), "rb").read())
    if not dlog:
        problems.append("no driver log from DOS")
    for i in range(max(len(dlog), len(hlog))):
        a = hlog[i] if i < len(hlog) else "(none)"
        b = dlog[i] if i < len(dlog) else "(none)"
        if a != b:
            problems.append("driver log line %d: emulated %r, DOS %r" % (i + 1, a, b))
    return report(problems)


ALLAPI_NAMES = {"release": "ALLAPI", "debug": "ALLAPIDB"}


def cmd_allapi(dosbin, scratch):
    """Each whole-API program in a folder of its own, with extended memory."""
    progs = {c: dos_program(dosbin, n) for c, n in ALLAPI_NAMES.items()}
    exes = {c: os.path.basename(p).upper() for c, p in progs.items()}
    fresh(scratch)
    steps, files = [], {}
    for c in ALLAPI_NAMES:
        files[exes[c]] = progs[c]
        steps += ["MD %s" % c[:3].upper(), "CD %s" % c[:3].upper(),
                  "..\\%s >OUT.TXT" % exes[c], "CD .."]
    r = run_or_fail(steps, files, True, 16, scratch, limit=120)
    problems = []
    for i, c in enumerate(ALLAPI_NAMES):
        folder = os.path.join(r.c, c[:3].upper())
        path = file_in(folder, "OUT.TXT") if os.path.isdir(folder) else None
        out = open(path, "rb").read() if path else b"(no OUT.TXT)"
        print("--- %s:\n%s" % (exes[c], out.decode(errors="replace")))
        if r.codes[4 * i + 2] != 0:
            problems.append("%s ended with errorlevel %d" % (exes[c], r.codes[4 * i + 2]))
        if not re.fullmatch(rb"(allapi: no XMS driver\r\n)?allapi: \d+ checks passed\r\n", out):
            problems.append("%s printed %r" % (exes[c], out))
        left = [f for f in os.listdir(folder) if f.lower().startswith("zzzswp")] if path else []
        if left:
            problems.append("%s left %s" % (exes[c], " ".join(sorted(left))))
    return report(problems)


def map_file(path):
    base = os.path.splitext(path)[0]
    for m in (base + ".elf.map", base + ".map", base + ".MAP", path + ".map"):
        if os.path.exists(m):
            return m
    return None


def segment_bytes(path):
    """Bytes of the program's data segment (reserved bytes, data, stack)
    below the heap, from the map file's __heap_start; None without one."""
    m = map_file(path)
    for line in open(m, errors="replace") if m else ():
        f = re.match(r"^\s+0x([0-9a-fA-F]+)\s+__heap_start = ", line)
        if f:
            return int(f.group(1), 16)
    return None


def code_bytes(path):
    """Code size of a DOS program: the .text output section of its map file
    when the build left one beside it, else the loaded image."""
    m = map_file(path)
    for line in open(m, errors="replace") if m else ():
        f = re.match(r"^\.text\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)", line)
        if f:
            return int(f.group(1), 16), "map file"
    data = open(path, "rb").read()
    if data[:2] in (b"MZ", b"ZM"):
        last, pages, _, header = struct.unpack_from("<HHHH", data, 2)
        image = pages * 512 - (512 - last if last else 0) - header * 16
        return image, "load image"
    return len(data), "file"


# The room a user's program has with the whole public API linked, at least:
# (code, data) bytes per configuration, counted by footprint.room().
ROOM = {"release": (24 * 1024, 32 * 1024), "debug": (12 * 1024, 24 * 1024)}


def public_functions(header):
    """The functions pelk.h declares: (every configuration's, debug only)."""
    both, debug = set(), set()
    stack = []
    for line in open(header):
        d = re.match(r"^#\s*(if|ifdef|ifndef|else|elif|endif)\b(.*)", line)
        if d:
            word, rest = d.groups()
            if word.startswith("if"):
                stack.append(word == "ifdef" and rest.strip() == "PELK_DEBUG")
            elif word == "endif":
                stack.pop()
            elif stack:
                stack[-1] = False
            continue
        f = re.match(r"^(?:\[\[noreturn\]\]\s+|_Noreturn\s+)?[A-Za-z_]\w*\s*\*?\s*([A-Za-z_]\w*)\([^;{]*\);",
                     line)
        if f:
            (debug if any(stack) else both).add(f.group(1))
    return both, debug


def cmd_allapi_room(dosbin):
    """Room per configuration from the whole-API programs' maps; problems."""
    both, debug_only = public_functions(os.path.join(footprint.ROOT, "include", "pelk.h"))
    problems = []
    maps = []
    for config, name in ALLAPI_NAMES.items():
        path = dos_program(dosbin, name)
        m = map_file(path)
        if not m:
            problems.append("%s: no link map beside it" % name)
            continue
        maps.append(m)
        linked = footprint.Map(m)
        problems += linked.problems()
        missing = sorted((both | (debug_only if config == "debug" else set())) - linked.symbols())
        if missing:
            problems.append("%s links not the whole API: %s missing" % (name, " ".join(missing)))
        r = footprint.room(m)
        code_min, data_min = ROOM[config]
        print("%-8s whole API linked: %5d bytes of code, %5d of data and a %d-byte stack; room for the user: "
              "%5d bytes of code (at least %d), %5d of data (at least %d)" % (
                  config, r.code, r.data, r.stack, r.code_room, code_min, r.data_room, data_min))
        if r.code_room < code_min:
            problems.append("%s: %d bytes of code room, fewer than %d" % (config, r.code_room, code_min))
        if r.data_room < data_min:
            problems.append("%s: %d bytes of data room, fewer than %d" % (config, r.data_room, data_min))
    if maps:
        print(footprint.table(maps))
    return problems


def cmd_size(dosbin):
    problems = cmd_allapi_room(dosbin)
    names = [n for c in ("release", "debug") for n in DOS_NAMES[c][:2]]
    for name in names:
        path = dos_program(dosbin, name)
        size, source = code_bytes(path)
        seg = segment_bytes(path)
        print("%-12s %6d bytes of code (%s); file %d bytes; %s" % (
            os.path.basename(path), size, source, os.path.getsize(path),
            "data segment %d bytes" % seg if seg else "no map file"))
        if size > 65536:
            problems.append("%s: %d bytes of code, more than 64 KB" % (name, size))
    return report(problems)


def cmd_filetest(dosbin, scratch):
    prog = dos_program(dosbin, "FILETEST")
    exe = os.path.basename(prog).upper()
    fresh(scratch)
    r = run_or_fail(["%s <IN.TXT >OUT.TXT" % exe], {exe: prog, "IN.TXT": b"5 7 rest\r\n"}, True, 16, scratch,
                    limit=60)
    out = r.read("OUT.TXT") if r.exists("OUT.TXT") else b""
    print(out.decode(errors="replace"))
    problems = ["the file checks on DOS: " + line.decode(errors="replace")
                for line in out.split(b"\r\n") if line.startswith(b"FAIL")]
    if r.codes[0] != 0 or not out.endswith(b" 0 failed\r\nbye 2\r\nbye 1\r\n"):
        problems.append("%s ended with errorlevel %d and %r" % (exe, r.codes[0], out[-40:]))
    if b"\n" in out.replace(b"\r\n", b""):
        problems.append("a lone LF in the output")
    expected = {"KEEP.TXT": b"one\r\ntwo\r\n42|x|y\r\nend\r\n", "KEEP.BIN": bytes(range(256)) * 2}
    for name, data in expected.items():
        got = r.read(name) if r.exists(name) else None
        if got != data:
            problems.append("%s holds %r" % (name, got[:40] if got else got))
    return report(problems)


# The bytes of the table's case that texttest reads from standard input
# (kStdinCase in texttest.cc).
TEXTTEST_STDIN = b"\r\r\r\nb\r\n"


def cmd_texttest(dosbin, scratch):
    prog = dos_program(dosbin, "TEXTTEST")
    exe = os.path.basename(prog).upper()
    fresh(scratch)
    r = run_or_fail(["%s <IN.TXT >OUT.TXT" % exe], {exe: prog, "IN.TXT": TEXTTEST_STDIN}, True, 16, scratch,
                    limit=60)
    out = r.read("OUT.TXT") if r.exists("OUT.TXT") else b""
    print(out.decode(errors="replace"))
    problems = ["on DOS: " + line.decode(errors="replace") for line in out.split(b"\r\n")
                if line.startswith(b"FAIL")]
    if r.codes[0] != 0 or not re.search(rb"\d+ passed, 0 failed\r\n$", out):
        problems.append("%s ended with errorlevel %d and %r" % (exe, r.codes[0], out[-40:]))
    return report(problems)


def cmd_unarmed(dosbin, scratch, config):
    prog = dos_program(dosbin, "UNARMED" if config == "release" else "UNARMDBG")
    exe = os.path.basename(prog).upper()
    fresh(scratch)
    r = run_or_fail(["%s >OUT.TXT" % exe], {exe: prog}, True, 16, scratch, limit=60)
    out = r.read("OUT.TXT") if r.exists("OUT.TXT") else b""
    problems = []
    if not out.startswith(b"before ") or b"alloc_fail was never set" not in out:
        problems.append("%s printed %r" % (exe, out))
    if r.codes[0] != 1:
        problems.append("%s ended with errorlevel %d, not 1" % (exe, r.codes[0]))
    return report(problems)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    cmd, args = argv[1], argv[2:]
    table = {"same": (cmd_same, 5), "travel": (cmd_travel, 5), "noattach": (cmd_noattach, 3),
             "machines": (cmd_machines, 3),
             "ownfile": (cmd_ownfile, 3),
             "xmscheck": (cmd_xmscheck, 5), "allapi": (cmd_allapi, 2), "size": (cmd_size, 1),
             "filetest": (cmd_filetest, 2), "texttest": (cmd_texttest, 2),
             "unarmed": (cmd_unarmed, 3)}
    if cmd not in table or len(args) != table[cmd][1]:
        sys.exit(__doc__)
    return table[cmd][0](*args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

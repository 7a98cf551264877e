"""usertest.py - the DOS programs as DOS users run them, in DOSBox.

    usertest.py nul      DOSBIN HOSTBIN SCRATCH release|debug
    usertest.py dirbank  DOSBIN SCRATCH release|debug
    usertest.py devices  DOSBIN SCRATCH release|debug
    usertest.py replace  DOSBIN SCRATCH release|debug
    usertest.py memory   DOSBIN HOSTBIN SCRATCH release|debug [near]
    usertest.py heaps    DOSBIN HOSTBIN SCRATCH release|debug
    usertest.py stop     DOSBIN SCRATCH release|debug      (FreeDOS only)

nul: requests (and the Reattach? key) read from the NUL device end like the
end of a file, as </dev/null does on the host: the same output and exit
code, within the time limit. Typed input still works: keys put in the BIOS
keyboard buffer beforehand (a request, Ctrl-Z to end the requests, y to
reattach, Ctrl-Z, n) are read from the console as typed, with the first
Ctrl-Z on a line of its own and right after the request on its line.

dirbank: a directory where the swap file belongs (MD ZZZSWP1.ZZZ) is
refused by a read-write and a read-only attach with the library's reason,
naming the file, before the program's own line.

devices: a bank whose swap file has the name of a DOS device (DOS ignores
the extension: COM1.ZZZ is COM1) is refused at set-up and at attach with
"NAME is a device, not a file", errorlevel 1 and no file made; a bank of an
ordinary name beside them is stored and attached.

replace: linestore of the test build (LSTORFP, with the fault point) is
ended at each file operation on a state file or its temporary, one run per
point; then LINEREAT (read-only), LINEREAT RW and LINEREAT again. Each must
recover the bank or report the crash (a state file or temporary left behind
is never passed over as a clean bank), never hang; once the checkpoint after
loading has deleted the old state file, the first attach recovers every
line; after a read-write recovery the next attach is clean.

memory: LINESTOR and LINEREAT run with less and less free conventional
memory (DOSBox's LOADFIX takes it away first). Each run does the whole job
(the host's output), or refuses with "not enough memory: it needs N KB of
free conventional memory, M KB are free." and errorlevel 1, leaving no bank
file, or is not loaded by DOS at all; a refusal is right (M below N) and
every run with N KB free or more does the whole job. Prints the least free
memory each program needs. With "near", the same with SET PELKHEAP=NEAR.

heaps: the programs' DOS suite (the texts of dostest.py same) with the heap
above the data segment and with SET PELKHEAP=NEAR (inside it, as under a
memory manager): LINESTOR and then LINEREAT print what the host programs
print and leave the same bank files (but the array header's plist slot, a
far address of the run) in both heap modes.

stop (FreeDOS only): the whole machine stopped, as at a power cut, while
LINESTOR (the fault-point build) waits for its first request, and at each
file operation on its state files; the next boot attaches the bank
read-only, read-write and read-only again. Once the checkpoint is done
every line comes back; before it, the crash is reported or the bank is
whole, never a damaged bank taken for a clean one.

Prints what it checks and exits 1 when anything differs.
"""

import concurrent.futures
import os
import re
import sys

import dosrun
import dostest
from dostest import DOS_NAMES, HOST_NAMES, as_dos, dos_text, first_difference, fresh, host_run, report

TEXT = b"alpha\r\nbeta\r\ngamma\r\n"


def programs(dosbin, config):
    """(LINESTOR path, LINEREAT path) of the configuration."""
    return tuple(dostest.dos_program(dosbin, n) for n in DOS_NAMES[config][:2])


def exe(path):
    return os.path.basename(path).upper()


def key_stuffer(keys):
    """A .COM program that puts the keys into the BIOS keyboard buffer
    (INT 16h function 05h, at most 15) as if typed, then exits."""
    assert 0 < len(keys) <= 15 and 0 not in keys
    code = bytes([0xBE, 0x17, 0x01,  # mov si, keys
                  0xAC,  # next: lodsb
                  0x08, 0xC0, 0x74, 0x0A,  # or al, al; jz done
                  0x88, 0xC1, 0xB5, 0x00,  # mov cl, al; mov ch, 0 (no scan code)
                  0xB4, 0x05, 0xCD, 0x16,  # mov ah, 5; int 16h
                  0xEB, 0xF1,  # jmp next
                  0xB8, 0x00, 0x4C, 0xCD, 0x21])  # done: exit 0
    assert len(code) == 0x17
    return code + keys + b"\0"


def run(steps, files, scratch, limit=60, xms=True, memsize=16, typed=None):
    """Runs the steps; a time-out or an unfinished batch is a problem of its own."""
    r = dosrun.run(steps, files=files, xms=xms, memsize=memsize, limit=limit, scratch=scratch, typed=typed)
    return r, ([r.failure] if r.failure else [])


def cmd_nul(dosbin, hostbin, scratch, config):
    store, reat = programs(dosbin, config)
    hstore, hreat = (os.path.join(os.path.abspath(hostbin), n) for n in HOST_NAMES[config][:2])
    fresh(scratch)
    # linestore without and with the detach argument, then linereattach on
    # the bank that the second left: each reads its requests from NUL.
    cases = [("store", [exe(store), "T.TXT"], hstore, ["T.TXT"]),
             ("detach", [exe(store), "T.TXT", "X"], hstore, ["T.TXT", "x"]),
             ("reattach", [exe(reat)], hreat, [])]
    steps = ["%s <NUL >%s.OUT" % (" ".join(argv), name.upper()[:8]) for name, argv, _, _ in cases]
    files = {exe(store): store, exe(reat): reat, "T.TXT": TEXT}
    # Typed: the requests ended by a Ctrl-Z on a line of its own, and by one
    # right after the request on its line.
    typed_keys = [("TYPED", b"0 9\r\x1a\ry\x1a\rn"), ("TYPEDZ", b"0 9\x1a\ry\x1a\rn")]
    pieces = None
    if dosrun.is_freedos():
        # Typed on the keyboard while the programs run (the console is
        # standard input only when asked for), each Reattach? key seconds
        # after its prompt: the program waits for it.
        pieces = []
        for i, (name, keys) in enumerate(typed_keys):
            at = keys.index(b"y")
            pieces += [(20 * i, keys[:at]), (20 * i + 6, keys[at:at + 1]), (20 * i + 7, keys[at + 1:])]
            steps += ["REM", "%s T.TXT X <CON >%s.OUT" % (exe(store), name)]
    else:
        for i, (name, keys) in enumerate(typed_keys):
            steps += ["KEYS%d" % i, "%s T.TXT X >%s.OUT" % (exe(store), name)]
            files["KEYS%d.COM" % i] = key_stuffer(keys)
    r, problems = run(steps, files, os.path.join(scratch, "dos"), limit=60, typed=pieces)
    host = fresh(os.path.join(scratch, "host"))
    open(os.path.join(host, "T.TXT"), "wb").write(TEXT)
    for i, (name, _, hprog, hargs) in enumerate(cases):
        rc, out = host_run(host, hprog, hargs, b"")
        if i >= len(r.codes):
            problems.append("%s: no errorlevel (the run did not get there)" % name)
            continue
        got = r.read("%s.OUT" % name.upper()[:8])
        if r.codes[i] != rc:
            problems.append("%s: errorlevel %d, exit %d on the host" % (name, r.codes[i], rc))
        if got != as_dos(out):
            problems.append("%s: output %s" % (name, first_difference(as_dos(out), got[:4096])))
        if not problems:
            print("ok   %s <NUL: %d bytes of output, as the host's </dev/null" % (name, len(got)))
    # Typed: the lines asked for, the requests ended twice, and the bank
    # attached again in between (DOSBox echoes typed keys to the screen).
    # FreeDOS echoes a key read with echo to standard output, as DOS says.
    echo = (b"y", b"n") if dosrun.is_freedos() else (b"", b"")
    typed = (b"\r\nLine nos:   0: alpha\r\n  1: beta\r\n  2: gamma\r\n\r\n"
             b"Line nos: Reattach? %s\r\nLine nos: Reattach? %s" % echo)
    for i, (name, keys) in enumerate(typed_keys):
        step = len(cases) + 2 * i + 1
        if step >= len(r.codes):
            problems.append("typed input %r: no errorlevel (the run did not get there)" % keys)
            continue
        got = r.read("%s.OUT" % name)
        if r.codes[step] != 0 or got != typed:
            problems.append("typed input %r: errorlevel %d, output %r, not %r"
                            % (keys, r.codes[step], got[:200], typed))
        else:
            print("ok   typed input %r: the requests, Ctrl-Z and the Reattach? key read from the console" % keys)
    return report(problems)


def cmd_dirbank(dosbin, scratch, config):
    store, reat = programs(dosbin, config)
    fresh(scratch)
    # A whole bank first (the debug configuration's system bank stays),
    # then a directory in place of its swap file.
    steps = ["%s T.TXT X <NUL >STORE.OUT" % exe(store), "DEL ZZZSWP1.ZZZ", "DEL ZZZSWP1.ZRC",
             "MD ZZZSWP1.ZZZ", "%s RW <NUL >RW.OUT" % exe(reat), "%s <NUL >RO.OUT" % exe(reat)]
    r, problems = run(steps, {exe(store): store, exe(reat): reat, "T.TXT": TEXT}, scratch)
    want = b"!!! Error:  Bank 1: zzzswp1.zzz is not a regular file.\r\nCan't attach bank!\r\n"
    for i, out in ((4, "RW.OUT"), (5, "RO.OUT")):
        if i >= len(r.codes):
            break
        got = r.read(out)
        if r.codes[i] != 1 or got != want:
            problems.append("%s: errorlevel %d, printed %r, not %r" % (steps[i], r.codes[i], got, want))
        else:
            print("ok   %s: refused with the reason" % steps[i])
    return report(problems)


NAMED_BANK = {"release": "NAMEDBNK", "debug": "NAMEDDBG"}
DEVICES = ["COM1.ZZZ", "AUX.ZZZ", "LPT1.ZZZ", "PRN.ZZZ", "NUL.ZZZ", "CON.ZZZ"]


def cmd_devices(dosbin, scratch, config):
    prog = dostest.dos_program(dosbin, NAMED_BANK[config])
    fresh(scratch)
    cases = [("PLAIN.ZZZ", b"stored\r\n", b"a line in a named bank\r\n")]
    for name in DEVICES:
        refusal = b"!!! Error:  Bank 1: %s is a device, not a file.\r\n" % name.encode()
        cases.append((name, refusal, refusal + b"not attached\r\n"))
    steps = []
    for i, (name, _, _) in enumerate(cases):
        steps += ["%s %s >S%d.OUT" % (exe(prog), name, i), "%s %s A >A%d.OUT" % (exe(prog), name, i)]
    r, problems = run(steps, {exe(prog): prog}, scratch)
    for i, (name, stored, attached) in enumerate(cases):
        code = 0 if name == "PLAIN.ZZZ" else 1
        for k, (out, want) in enumerate((("S%d.OUT" % i, stored), ("A%d.OUT" % i, attached))):
            step = 2 * i + k
            if step >= len(r.codes):
                break
            got = r.read(out)
            if r.codes[step] != code or got != want:
                problems.append("%s: errorlevel %d, printed %r, not %r" % (steps[step], r.codes[step], got, want))
    made = sorted(f for f in os.listdir(r.c) if f.upper().split(".")[0] in
                  {d.split(".")[0] for d in DEVICES})
    if made:
        problems.append("files made at device names: %s" % " ".join(made))
    if not problems:
        print("ok   %s refused at set-up and attach; PLAIN.ZZZ stored and attached" % " ".join(DEVICES))
    return report(problems)


FAULT_STORE = {"release": "LSTORFP", "debug": "LSTORFPD"}
REPLACE_TEXT = b"".join(b"line %d of the bank\r\n" % i for i in range(40))
CRASHED = b"crashed last usage - recovery process initialized."


def every_line(out):
    """Whether out holds every line of REPLACE_TEXT as linereattach prints it."""
    return all(b"%3d: line %d of the bank\r\n" % (i, i) in out for i in range(40))


def lines_of(out):
    return [l for l in out.split(b"\r\n") if b": line " in l]


def fault_folder_steps(k, store, reat, bank_files):
    steps = ["CD K%d" % k, "SET PELK_FAULT_AT=%d" % k, "..\\%s T.TXT X <IN.TXT >STORE.OUT" % store,
             "SET PELK_FAULT_AT="]
    steps += ["IF EXIST %s ECHO %s >>LEFT.TXT" % (f, f) for f in bank_files]
    steps += ["..\\%s <IN.TXT >RO1.OUT" % reat, "..\\%s RW <IN.TXT >RW.OUT" % reat,
              "..\\%s <IN.TXT >RO2.OUT" % reat, "CD .."]
    return steps


def cmd_replace(dosbin, scratch, config):
    store = dostest.dos_program(dosbin, FAULT_STORE[config])
    reat = programs(dosbin, config)[1]
    fresh(scratch)
    files = {exe(store): store, exe(reat): reat, "T.TXT": REPLACE_TEXT, "IN.TXT": b"0 -1\r\n"}
    # A run without a fault lists the points.
    probe, problems = run(["%s T.TXT X <IN.TXT >STORE.OUT" % exe(store)], files,
                          os.path.join(scratch, "points"))
    if problems or probe.codes != [0] or not probe.exists("FAULT.LOG"):
        return report(problems + ["the run without a fault: errorlevel %s, no FAULT.LOG" % probe.codes])
    points = probe.read("FAULT.LOG").decode().split("\r\n")[:-1]
    deletes = [i for i, p in enumerate(points, 1) if p.endswith("delete zzzswp1.zrc")]
    checkpoint = deletes[1]  # set-up's state file, then the checkpoint's
    print("%d fault points; the checkpoint deletes the old state file at %d:\n  %s" % (
        len(points), checkpoint, "\n  ".join(points)))

    banks = ["ZZZSWP1.ZRC", "ZZZSWP1.ZR~"] + (["ZZZSWP0.ZRC", "ZZZSWP0.ZR~"] if config == "debug" else [])
    d = os.path.join(scratch, "faults")
    os.makedirs(os.path.join(d, "c"))
    steps = []
    for k in range(1, len(points) + 1):
        os.makedirs(os.path.join(d, "c", "K%d" % k))
        for name in ("T.TXT", "IN.TXT"):
            open(os.path.join(d, "c", "K%d" % k, name), "wb").write(files[name])
        steps += fault_folder_steps(k, exe(store), exe(reat), banks)
    per = len(fault_folder_steps(1, "", "", banks))
    r, problems = run(steps, {exe(store): store, exe(reat): reat}, d, limit=600)
    for k in range(1, len(points) + 1):
        base = (k - 1) * per
        if base + per > len(r.codes):
            problems.append("point %d: the run did not get there" % k)
            break
        folder = os.path.join(r.c, "K%d" % k)
        out = {n: open(dostest.file_in(folder, n), "rb").read() for n in ("RO1.OUT", "RW.OUT", "RO2.OUT")}
        left = dostest.file_in(folder, "LEFT.TXT")
        left = open(left).read().split() if left else []
        codes = dict(zip(("store", "RO1.OUT", "RW.OUT", "RO2.OUT"),
                         [r.codes[base + 2]] + r.codes[base + per - 4:base + per - 1]))
        where = "point %d (%s), left %s" % (k, points[k - 1], " ".join(left) or "no state file")
        if codes["store"] != 99:
            problems.append("%s: linestore ended with errorlevel %d, not at the fault point" % (where, codes["store"]))
        for name in ("RO1.OUT", "RW.OUT"):
            o, c = out[name], codes[name]
            if c not in (0, 1):
                problems.append("%s: %s errorlevel %d" % (where, name, c))
            if left and CRASHED not in o and c == 0:
                problems.append("%s: %s passed over the crash: %r" % (where, name, o[:120]))
            if k > checkpoint and (c != 0 or CRASHED not in o or not every_line(o)):
                problems.append("%s: %s did not recover every line (errorlevel %d): %r" % (where, name, c, o[:160]))
        if codes["RW.OUT"] == 0:
            o = out["RO2.OUT"]
            if codes["RO2.OUT"] != 0 or CRASHED in o or lines_of(o) != lines_of(out["RW.OUT"]):
                problems.append("%s: after the read-write recovery, the next attach: errorlevel %d, %r" % (
                    where, codes["RO2.OUT"], o[:160]))
        recovered = codes["RO1.OUT"] == 0 and every_line(out["RO1.OUT"])
        print("     point %2d %-24s left %-24s then %s" % (k, points[k - 1], " ".join(left) or "-",
              "every line recovered" if recovered else "errorlevel %d" % codes["RO1.OUT"]))
    return report(problems)


STOP_TEXT = b"".join(b"line %d of the bank\r\n" % i for i in range(3000))


def dos_files(folder):
    """The files a DOS machine left (the boot script's own, in lower case, left out)."""
    return {n: os.path.join(folder, n) for n in os.listdir(folder)
            if n not in ("errorlevel", "console.txt", "boot.txt") and os.path.isfile(os.path.join(folder, n))}


def stop_and_recover(store, reat, files, env, scratch, lines):
    """Boots, runs LINESTOR (the fault-point build) with env until the
    machine stops at its point; boots again on the disk as the stop left it
    and attaches the bank read-only, read-write and read-only again. Returns
    (what the first boot left, {output: (errorlevel, bytes)}, problems)."""
    steps = ["SET %s=%s" % kv for kv in env] + ["SET PELK_FAULT_STOP=1",
                                                "%s T.TXT X <IN.TXT >STORE.OUT" % exe(store)]
    first = dosrun.run(steps, files=files, limit=300, scratch=os.path.join(scratch, "stop"), stop=True)
    if first.failure:
        return [], {}, ["the run to the stop: " + first.failure]
    if len(first.codes) == len(steps):
        return [], {}, ["LINESTOR ran to its end (errorlevel %d): the machine never stopped" % first.codes[-1]]
    left = sorted(n.upper() for n in dos_files(first.c) if n.upper().startswith("ZZZSWP"))
    again = dict(dos_files(first.c))
    again[exe(reat)] = reat
    again["IN.TXT"] = files["IN.TXT"]
    outs = ("RO1.OUT", "RW.OUT", "RO2.OUT")
    r = dosrun.run(["%s <IN.TXT >RO1.OUT" % exe(reat), "%s RW <IN.TXT >RW.OUT" % exe(reat),
                    "%s <IN.TXT >RO2.OUT" % exe(reat)], files=again, limit=300,
                   scratch=os.path.join(scratch, "recover"))
    if r.failure:
        return left, {}, ["the boot after the stop: " + r.failure]
    return left, {o: (r.codes[i], r.read(o)) for i, o in enumerate(outs)}, []


def every_stop_line(out, n):
    return all(b"%3d: line %d of the bank\r\n" % (i, i) in out for i in range(n))


def cmd_stop(dosbin, scratch, config):
    """The machine stopped (as at a power cut) while LINESTOR waits for its
    first request, after its checkpoint, and at each file operation on its
    state files; the next boot's attach must find the bank whole where
    LINESTOR promised it (every line once the checkpoint is done), or
    report the crash, never take a damaged bank for a clean one."""
    if not dosrun.is_freedos():
        print("SKIP: a stop of the whole machine needs the real DOS in qemu (PELK_DOS_MACHINE=freedos:...)")
        return 77
    store = dostest.dos_program(dosbin, FAULT_STORE[config])
    reat = programs(dosbin, config)[1]
    fresh(scratch)
    requests = b"0 -1\r\n"
    problems = []

    # Waiting at "Line nos:" with a text of many pages.
    files = {exe(store): store, "T.TXT": STOP_TEXT, "IN.TXT": requests}
    left, outs, why = stop_and_recover(store, reat, files, [("PELK_FAULT_INPUT", "1")],
                                       os.path.join(scratch, "input"), 3000)
    problems += why
    for name in ("RO1.OUT", "RW.OUT"):
        if name in outs:
            code, out = outs[name]
            if code != 0 or CRASHED not in out or not every_stop_line(out, 3000):
                problems.append("stopped at the first request (left %s): %s errorlevel %d, %r" % (
                    " ".join(left), name, code, out[:200]))
    if not why and not problems:
        print("ok   stopped at the first request: the next boot recovers all 3000 lines")

    # At each file operation on a state file or its temporary.
    files = {exe(store): store, "T.TXT": REPLACE_TEXT, "IN.TXT": requests}
    probe = dosrun.run(["%s T.TXT X <IN.TXT >STORE.OUT" % exe(store)], files=files,
                       scratch=os.path.join(scratch, "points"))
    if probe.failure or probe.codes != [0] or not probe.exists("FAULT.LOG"):
        return report(problems + ["the run without a fault: %s %s" % (probe.failure, probe.codes)])
    points = probe.read("FAULT.LOG").decode().split("\r\n")[:-1]
    checkpoint = [i for i, p in enumerate(points, 1) if p.endswith("delete zzzswp1.zrc")][1]

    def one(k):
        return k, stop_and_recover(store, reat, files, [("PELK_FAULT_AT", str(k))],
                                   os.path.join(scratch, "K%d" % k), 40)

    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(one, range(1, len(points) + 1)))
    for k, (left, outs, why) in results:
        where = "point %d (%s), left %s" % (k, points[k - 1], " ".join(left) or "no state file")
        problems += ["%s: %s" % (where, w) for w in why]
        for name in ("RO1.OUT", "RW.OUT"):
            if name not in outs:
                continue
            code, out = outs[name]
            if code not in (0, 1):
                problems.append("%s: %s errorlevel %d" % (where, name, code))
            if any(f.endswith((".ZRC", ".ZR~")) for f in left) and CRASHED not in out and code == 0:
                problems.append("%s: %s passed over the crash: %r" % (where, name, out[:120]))
            if k > checkpoint and (code != 0 or CRASHED not in out or not every_line(out)):
                problems.append("%s: %s did not recover every line (errorlevel %d): %r" % (where, name, code,
                                                                                         out[:160]))
        if outs and outs["RW.OUT"][0] == 0:
            code, out = outs["RO2.OUT"]
            if code != 0 or CRASHED in out or lines_of(out) != lines_of(outs["RW.OUT"][1]):
                problems.append("%s: after the read-write recovery, the next attach: errorlevel %d, %r" % (
                    where, code, out[:160]))
        if outs:
            print("     point %2d %-24s left %-24s then %s" % (
                k, points[k - 1], " ".join(left) or "-",
                "every line recovered" if outs["RO1.OUT"][0] == 0 and every_line(outs["RO1.OUT"][1])
                else "errorlevel %d" % outs["RO1.OUT"][0]))
    return report(problems)


MEMORY_TEXT = b"".join(b"%05d %s\r\n" % (i, b"y" * 73) for i in range(20000))
REFUSAL = re.compile(rb"^(\w+): not enough memory: it needs (\d+) KB of free conventional memory, "
                     rb"(\d+) KB are free\.\r\n$")


def free_kb(mem_txt):
    """Free conventional memory as MEM reports it: DOSBox's, or FreeDOS's
    largest executable program size."""
    m = re.search(rb"(\d+) Kb free conventional memory", mem_txt)
    if m:
        return int(m.group(1))
    m = re.search(rb"Largest executable program size +[\d,]+K \( *([\d,]+) bytes\)", mem_txt)
    return int(m.group(1).replace(b",", b"")) // 1024 if m else None


# TAKEMEM.COM N: stays resident with N KB (less than all is the point), its
# environment given back; a step of the memory test on FreeDOS, which has no
# LOADFIX. Made by nasm from:
#       mov si, 81h         ; the command tail
#       xor bx, bx          ; N
#   next: lodsb
#       cmp al, 0Dh
#       je done
#       sub al, '0'
#       jb next             ; not a digit
#       cmp al, 9
#       ja next
#       cbw
#       xchg ax, bx
#       mov cx, 10
#       mul cx
#       add bx, ax          ; N = 10 N + digit
#       jmp next
#   done: mov es, [2Ch]     ; the environment's segment
#       mov ah, 49h
#       int 21h             ; freed
#       mov cl, 6
#       shl bx, cl          ; KB to paragraphs
#       mov dx, bx
#       mov ax, 3100h
#       int 21h             ; terminate and stay resident
TAKEMEM = bytes([0xbe, 0x81, 0x00, 0x31, 0xdb, 0xac, 0x3c, 0x0d, 0x74, 0x13, 0x2c, 0x30, 0x72, 0xf7, 0x3c, 0x09,
                 0x77, 0xf3, 0x98, 0x93, 0xb9, 0x0a, 0x00, 0xf7, 0xe1, 0x01, 0xc3, 0xeb, 0xe8, 0x8e, 0x06, 0x2c,
                 0x00, 0xb4, 0x49, 0xcd, 0x21, 0xb1, 0x06, 0xd3, 0xe3, 0x89, 0xda, 0xb8, 0x00, 0x31, 0xcd, 0x21])


def cmd_memory(dosbin, hostbin, scratch, config, heap="far"):
    store, reat = programs(dosbin, config)
    hstore, hreat = (os.path.join(os.path.abspath(hostbin), n) for n in HOST_NAMES[config][:2])
    fresh(scratch)
    requests = "0 3\n"
    # A real DOS in qemu moves extended memory slowly: a shorter text there.
    text = MEMORY_TEXT[:len(MEMORY_TEXT) // 5] if dosrun.is_freedos() else MEMORY_TEXT
    host = fresh(os.path.join(scratch, "host"))
    open(os.path.join(host, "T.TXT"), "wb").write(text)
    _, want_store = host_run(host, hstore, ["T.TXT", "x"], requests.encode())
    _, want_reat = host_run(host, hreat, [], requests.encode())
    d = os.path.join(scratch, "dos")
    os.makedirs(os.path.join(d, "c", "B"))
    steps = ["CD B", "..\\%s ..\\T.TXT X <..\\IN.TXT >S.OUT" % exe(store), "CD .."]
    if heap == "near":
        steps = ["SET PELKHEAP=NEAR"] + steps
    files = {exe(store): store, exe(reat): reat, "T.TXT": text, "IN.TXT": dos_text(requests)}
    if dosrun.is_freedos():
        # FreeDOS has no LOADFIX: TAKEMEM stays resident with the KB it is
        # given, so each step takes 4 KB more than the one before; the
        # first leaves 122 KB free (of 616 with an XMS driver, 502 without).
        # The shell itself needs about 70 KB free to come back from a
        # program (below that it halts the machine), so the last step
        # leaves 74.
        files["TAKEMEM.COM"] = TAKEMEM
        steps += ["MEM >MEM.TXT", "TAKEMEM %d" % ((502 if dosrun.machine()[1] == "noxms" else 616) - 122)]
        takes = list(range(0, 52, 4))
    else:
        # LOADFIX takes this many KB; DOSBox has 631 KB free to begin with.
        takes = list(range(480, 600, 4))
    first = len(steps)
    for n in takes:
        os.makedirs(os.path.join(d, "c", "M%d" % n))
        if dosrun.is_freedos():
            take, give, more = "REM", "REM", "..\\TAKEMEM 4" if n != takes[-1] else "REM"
        else:
            take, give, more = "LOADFIX -%d" % n, "LOADFIX -f", "LOADFIX -f"
        steps += ["CD M%d" % n, take, "MEM >MEM.TXT",
                  "..\\%s ..\\T.TXT X <..\\IN.TXT >S.OUT" % exe(store), give, "CD ..",
                  "CD B", take, "..\\%s <..\\IN.TXT >R%d.OUT" % (exe(reat), n), more,
                  "CD .."]
    r, problems = run(steps, files, d, limit=800)
    if len(r.codes) < first or r.codes[first - 2] != 0:
        return report(problems + ["the bank for LINEREAT was not made"])
    least = {}
    for name, want in (("store", want_store), ("reattach", want_reat)):
        stated, worked, refused = set(), [], []
        for i, n in enumerate(takes):
            base = first + 11 * i + (3 if name == "store" else 8)
            folder = os.path.join(r.c, "M%d" % n)
            if base >= len(r.codes):
                problems.append("%s: LOADFIX -%d: the run did not get there" % (name, n))
                break
            free = free_kb(open(dostest.file_in(folder, "MEM.TXT"), "rb").read())
            out_file = (dostest.file_in(folder, "S.OUT") if name == "store"
                        else dostest.file_in(os.path.join(r.c, "B"), "R%d.OUT" % n))
            out = open(out_file, "rb").read()
            code = r.codes[base]
            left = [f for f in os.listdir(folder) if f.upper().startswith("ZZZSWP")]
            m = REFUSAL.match(out)
            if code == 0 and out == as_dos(want):
                worked.append(free)
            elif code == 1 and m:
                need, there = int(m.group(2)), int(m.group(3))
                stated.add(need)
                refused.append(free)
                if there >= need:
                    problems.append("%s with %d KB free: refused though %d KB are enough" % (name, free, need))
                if name == "store" and left:
                    problems.append("%s with %d KB free: refused, but left %s" % (name, free, " ".join(left)))
            elif code == 0 and out == b"" and not left:
                refused.append(free)  # DOS did not load it
            else:
                problems.append("%s with %d KB free: errorlevel %d, %r%s" % (
                    name, free, code, out[-120:], ", left " + " ".join(left) if left else ""))
        if len(stated) > 1:
            problems.append("%s: the refusals state different needs: %s" % (name, sorted(stated)))
        for need in stated:
            failed_above = [f for f in refused if f >= need]
            if failed_above:
                problems.append("%s: says it needs %d KB, yet refused with %s KB free" % (name, need, failed_above))
        least[name] = (min(worked) if worked else None, sorted(stated))
        found = dosrun.is_freedos() and dosrun.machine()[1] in ("emm", "jemmex")
        print("%-8s %s heap %s: did the whole job with %s KB free and more; refused below, stating a need of %s KB" % (
            config, "near (found at start-up)" if found else heap, exe(store) if name == "store" else exe(reat), least[name][0],
            "/".join(str(k) for k in least[name][1]) or "(none)"))
    return report(problems)


def cmd_heaps(dosbin, hostbin, scratch, config):
    store, reat = programs(dosbin, config)
    hstore, hreat = (os.path.join(os.path.abspath(hostbin), n) for n in HOST_NAMES[config][:2])
    fresh(scratch)
    d = os.path.join(scratch, "dos")
    texts = dostest.texts()
    steps = []
    for mode in ("FAR", "NEAR"):
        steps.append("SET PELKHEAP=%s" % ("NEAR" if mode == "NEAR" else ""))
        for i, (name, data) in enumerate(texts.items()):
            folder = os.path.join(d, "c", "%s%d" % (mode[0], i))
            os.makedirs(folder)
            open(os.path.join(folder, name), "wb").write(data)
            steps += ["CD %s%d" % (mode[0], i), "..\\%s %s X <..\\IN.TXT >OUT.TXT" % (exe(store), name),
                      "..\\%s <..\\IN.TXT >R.OUT" % exe(reat), "CD .."]
    r, problems = run(steps, {exe(store): store, exe(reat): reat, "IN.TXT": dos_text(dostest.REQUESTS)}, d,
                      limit=600)
    per = 4 * len(texts) + 1
    for i, (name, data) in enumerate(texts.items()):
        host = fresh(os.path.join(scratch, "host", "T%d" % i))
        open(os.path.join(host, name), "wb").write(data)
        want = [host_run(host, hstore, [name, "x"], dostest.REQUESTS.encode()),
                host_run(host, hreat, [], dostest.REQUESTS.encode())]
        banks = {}
        for m, mode in enumerate(("FAR", "NEAR")):
            base = m * per + 1 + 4 * i
            if base + 2 >= len(r.codes):
                problems.append("%s: the run did not get there" % name)
                break
            folder = os.path.join(r.c, "%s%d" % (mode[0], i))
            for k, out in enumerate(("OUT.TXT", "R.OUT")):
                got = open(dostest.file_in(folder, out), "rb").read()
                rc, hout = want[k]
                if r.codes[base + 1 + k] != rc or got != as_dos(hout):
                    problems.append("%s, heap %s, %s: errorlevel %d (host %d), %s" % (
                        name, mode, out, r.codes[base + 1 + k], rc, first_difference(as_dos(hout), got)))
            banks[mode] = {f: open(dostest.file_in(folder, f), "rb").read()
                           for f in dostest.SWAP_FILES[config] if dostest.file_in(folder, f)}
        if len(banks) == 2:
            if sorted(banks["FAR"]) != sorted(banks["NEAR"]):
                problems.append("%s: bank files %s in one heap mode, %s in the other" % (
                    name, sorted(banks["FAR"]), sorted(banks["NEAR"])))
            for f in banks["FAR"]:
                why = f in banks["NEAR"] and dostest.compare_swap(f, banks["FAR"][f], banks["NEAR"][f])
                if why:
                    problems.append("%s, far and near heap: %s" % (name, why))
        if not problems:
            print("ok   %s: the same output and bank files with the heap far and near" % name)
    return report(problems)


def main(argv):
    # command: (function, the arguments it takes: fewest, most)
    table = {"nul": (cmd_nul, 4, 4), "dirbank": (cmd_dirbank, 3, 3),
             "devices": (cmd_devices, 3, 3), "replace": (cmd_replace, 3, 3),
             "memory": (cmd_memory, 4, 5), "heaps": (cmd_heaps, 4, 4), "stop": (cmd_stop, 3, 3)}
    if len(argv) < 2 or argv[1] not in table or not table[argv[1]][1] <= len(argv) - 2 <= table[argv[1]][2]:
        sys.exit(__doc__)
    return table[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))

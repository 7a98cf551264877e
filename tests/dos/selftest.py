"""selftest.py [SCRATCH] - checks the test tools themselves: the DOSBox
driver with tiny hand-made .COM programs (output and exit codes come back,
input is redirected, and a hang, an instruction a 386 lacks, ends as a
time-out failure within the limit), and the comparisons of swap files and
output, which must let through only the differences allowed."""

import os
import shutil
import sys
import time

import dosrun
import dostest

# mov ah,09h; mov dx,msg; int 21h; mov ax,4C00h+code; int 21h; msg
def hello(code):
    msg = b"hello from DOS\r\n$"
    return bytes([0xB4, 0x09, 0xBA, 0x0C, 0x01, 0xCD, 0x21, 0xB8, code, 0x4C, 0xCD, 0x21]) + msg

# mov ah,01h; int 21h (one key, echoed); mov ah,4Ch; int 21h: exits with the key
ECHO_KEY = bytes([0xB4, 0x01, 0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21])

# cmovz eax,ebx (a 686 instruction); then exit 0 if it ever got there
HANG = bytes([0x66, 0x0F, 0x44, 0xC3, 0xB8, 0x00, 0x4C, 0xCD, 0x21])


def header_file():
    """A small swap file whose array header (record size 4, bank 1) is at 0."""
    data = bytearray(range(256)) * 4
    data[14:16] = b"\x04\x00"
    data[26] = 1
    return bytes(data)


def changed(data, at):
    d = bytearray(data)
    d[at] ^= 0xff
    return bytes(d)


# (case, file name, DOS bytes from the host's, difference expected)
SWAP_CASES = [
    ("identical files", "zzzswp1.zzz", lambda h: h, False),
    ("plist slot, first byte", "zzzswp1.zzz", lambda h: changed(h, 22), False),
    ("plist slot, last byte", "zzzswp1.zzz", lambda h: changed(h, 25), False),
    ("hplist before the slot", "zzzswp1.zzz", lambda h: changed(h, 21), True),
    ("bank id after the slot", "zzzswp1.zzz", lambda h: changed(h, 26), True),
    ("a page byte", "zzzswp1.zzz", lambda h: changed(h, 700), True),
    ("one byte short", "zzzswp1.zzz", lambda h: h[:-1], True),
    ("system bank at 22", "zzzswp0.zzz", lambda h: changed(h, 22), True),
]


def main():
    failures = []
    base = sys.argv[1] if len(sys.argv) > 1 else None
    shutil.rmtree(base or "/nonexistent", ignore_errors=True)

    def scratch(name):
        return os.path.join(base, name) if base else None

    def check(name, ok, why):
        print(("PASS %s" % name) if ok else ("FAIL %s: %s" % (name, why)))
        if not ok:
            failures.append(name)

    r = dosrun.run(["OK.COM >OUT.TXT", "ONE.COM", "KEY.COM <IN.TXT >KEY.TXT"],
                   files={"OK.COM": hello(0), "ONE.COM": hello(1), "KEY.COM": ECHO_KEY,
                          "IN.TXT": b"A"}, limit=60, scratch=scratch("ok"))
    check("run completes", r.failure is None, r.failure)
    check("exit codes", r.codes[:2] == [0, 1], "codes %r, expected [0, 1]" % r.codes[:2])
    out = r.read("OUT.TXT") if r.exists("OUT.TXT") else b""
    check("output redirected", out == b"hello from DOS\r\n", "OUT.TXT holds %r" % out)
    # The key's echo is not checked: DOSBox does not echo a redirected key.
    check("input redirected", r.codes[2:3] == [65], "KEY.COM read %r, not 'A' (65)" % r.codes[2:3])

    limit = 8
    start = time.monotonic()
    r = dosrun.run(["HANG.COM"], files={"HANG.COM": HANG}, limit=limit, scratch=scratch("hang"))
    took = time.monotonic() - start
    check("hang is a time-out", r.timed_out and r.failure and r.failure.startswith("time-out"),
          "failure %r" % r.failure)
    check("hang ends within the limit", took < limit + 5, "took %.1f s" % took)
    if r.failure:
        print("  (reported as: %s)" % r.failure)

    host = header_file()
    for case, name, make, differs in SWAP_CASES:
        why = dostest.compare_swap(name, host, make(host))
        check("swap comparison: " + case, (why is not None) == differs,
              "reported %r" % why if why else "no difference reported")
    out = b"\nLine nos:   0: a\n"
    check("output comparison: CR LF for LF", dostest.as_dos(out) == b"\r\nLine nos:   0: a\r\n",
          "CR LF not expected")
    check("output comparison: a lone LF", dostest.as_dos(out) != b"\nLine nos:   0: a\r\n",
          "a lone LF on DOS passes")

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

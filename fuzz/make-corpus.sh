#!/usr/bin/env bash
# make-corpus.sh - builds the starting corpora of the fuzz targets. The banks
# of the attach target are made by the programs themselves: linestore stores
# texts of several sizes and detaches them, is killed in its query loop
# (a crashed bank: swap and state files), and linereattach writes a bank back
# read-write. Nothing is downloaded.
#
# Usage: fuzz/make-corpus.sh [BIN_DIR [OUT_DIR]]
#   BIN_DIR  the programs (default build/bin of the default preset)
#   OUT_DIR  default build-fuzz/corpus; one directory per target:
#            attach attach_dbg ops ops_dbg programs programs_dbg
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$root/build/bin}" && pwd)"
out="${2:-$root/build-fuzz/corpus}"
for p in linestore linereattach linestore-dbg linereattach-dbg; do
  [ -x "$bin/$p" ] || { echo "make-corpus.sh: $bin/$p is missing (cmake --workflow --preset default)" >&2; exit 1; }
done
mkdir -p "$out"
exec python3 - "$bin" "$out" "$root" <<'PY'
import os, random, subprocess, sys, tempfile, time

bin_dir, out, root = sys.argv[1:4]
SEP = b"\xfe\xedPELK\xfe\xed"  # separates the files of an attach input

def text(n, variant):
    r = random.Random(variant)
    lines = []
    for k in range(n):
        width = r.choice([0, 1, 5, 20, 40, 78, 79, 80, 100])
        body = "".join(chr(r.randrange(32, 127)) for _ in range(width))
        lines.append(f"{k} {body}"[:max(width, 1)])
    return ("\n".join(lines) + "\n").encode() if n else b""

TEXTS = {
    "empty": b"",
    "abc": b"a\nb\nc\n",
    "long-line": b"x" * 100 + b"\nshort\n",
    "crlf": b"one\r\ntwo\r\n\r\nfour",
    "lines150": text(150, 1),
    "lines1200": text(1200, 2),
}
sample = os.path.join(root, "samples", "sample.txt")
if os.path.exists(sample):
    TEXTS["sample"] = open(sample, "rb").read()

ENV = dict(os.environ)
ENV.pop("PELK_XMS_KB", None)
ENV.pop("PELK_XMS_HANDLES", None)

def run(prog, args, cwd, stdin=b""):
    return subprocess.run([os.path.join(bin_dir, prog)] + args, cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, timeout=60)

def killed_in_query_loop(prog, args, cwd):
    """Starts prog, waits for its first prompt, kills it with SIGKILL."""
    p = subprocess.Popen([os.path.join(bin_dir, prog)] + args, cwd=cwd, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV)
    seen = b""
    deadline = time.time() + 30
    os.set_blocking(p.stdout.fileno(), False)
    while b"Line nos: " not in seen and time.time() < deadline:
        try:
            chunk = p.stdout.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            seen += chunk
        else:
            time.sleep(0.01)
    p.kill()
    p.wait()

def read(d, name):
    path = os.path.join(d, name)
    return open(path, "rb").read() if os.path.exists(path) else None

def attach_input(flags, d):
    files = [read(d, n) for n in ("zzzswp1.zzz", "zzzswp1.zrc", "zzzswp0.zzz", "zzzswp0.zrc")]
    if files[1] is not None: flags |= 2
    if files[3] is not None: flags |= 4
    return bytes([flags]) + SEP.join(f or b"" for f in files)

def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)

REQUESTS = [b"0 3\n", b"1 2\n2 2\n\n0 -1\n", b"5 9\n0\nno numbers\n-1 3\n0 -1\n", b"100 110\r\n1000 1010\n"]

for sfx, tgt in (("", ""), ("-dbg", "_dbg")):
    for tname, data in TEXTS.items():
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "t.txt"), "wb").write(data)
            run("linestore" + sfx, ["t.txt", "detach"], d)
            for flags in (0x00, 0x01, 0x08, 0x20):
                put("attach" + tgt, f"{tname}-detached-{flags:02x}", attach_input(flags, d))
            run("linereattach" + sfx, ["rw"], d, b"0 5\n")
            put("attach" + tgt, f"{tname}-rewritten", attach_input(0, d))
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "t.txt"), "wb").write(data)
            killed_in_query_loop("linestore" + sfx, ["t.txt"], d)
            put("attach" + tgt, f"{tname}-crashed", attach_input(0, d))
            put("attach" + tgt, f"{tname}-crashed-xms", attach_input(1, d))
        # The programs target: flag byte, text length, text, requests.
        if len(data) < 16384:
            for i, flags in enumerate((0, 1, 3, 5, 7)):
                req = REQUESTS[i % len(REQUESTS)]
                put("programs" + tgt, f"{tname}-{flags}",
                    bytes([flags, len(data) & 0xff, len(data) >> 8]) + data + req)

    # The operations target: a header and operation bytes; libFuzzer finds
    # its way from a few deterministic byte strings.
    r = random.Random(7)
    for i in range(24):
        n = r.choice([16, 64, 256, 1024])
        put("ops" + tgt, f"random-{i}", bytes(r.randrange(256) for _ in range(n)))

for t in sorted(os.listdir(out)):
    print(f"{t}: {len(os.listdir(os.path.join(out, t)))} inputs")
PY

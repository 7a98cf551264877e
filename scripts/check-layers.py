#!/usr/bin/env python3
"""check-layers.py - the library's modules call only what the drawing allows.

Reads the symbols of the object files (nm) and draws an edge from a module
to every module that defines a symbol it uses. A module of lib/ is named
by its file (access); a module of platform/ by its path (platform/host/dosfile).
Fails, naming each fault, when
  - a module of lib/ uses a module of lib/ that the drawing at the top of
    lib/pelkint.h does not put after its arrow, or uses it through a symbol
    other than those the drawing names in parentheses after it;
  - a module of lib/ has no line in the drawing, the drawing names a module
    that has no object, or the drawn edges make a loop;
  - a module of platform/ uses anything of lib/;
  - a module of lib/ uses anything of platform/ that the seam's headers
    (platform/include/*.h) do not declare;
  - a source of lib/ tests the hosting or the operating system
    (__STDC_HOSTED__, __GLIBC__, __linux__, ...) instead of a capability of
    the platform's pelk_caps.h (the processor and the compiler it may test,
    to choose the code generated: vector loops);
  - the platforms' capability headers (platform/*/pelk_caps.h) do not all
    define the same names, so that a capability one of them lacks would
    read as 0 there without a word.
With --graph, prints each module's callees.

  check-layers.py [--graph] [--root DIR] NM OBJECT...

DIR is the source tree whose drawing and seam headers are read (default: the
one holding this script).
"""
import glob
import os
import re
import subprocess
import sys

DRAWING = "lib/pelkint.h"
SEAM = "platform/include"
CAPS = "pelk_caps.h"
HOSTING = re.compile(r"\b(__STDC_HOSTED__|__GLIBC__|__linux__|__unix__|__APPLE__|_WIN32|__MSDOS__|__DJGPP__)\b")


def module(path):
    """(side, name) of an object: side 'lib' or 'platform', by the folder."""
    parts = os.path.normpath(path).split(os.sep)
    base = parts[-1]
    for ext in (".o", ".obj", ".cc", ".c", ".cpp"):
        if base.endswith(ext):
            base = base[: -len(ext)]
    for i in range(len(parts) - 2, -1, -1):
        if parts[i] == "lib":
            return "lib", base
        if parts[i] == "platform":
            return "platform", "/".join(parts[i:-1] + [base])
    return None, base


def read_drawing(path):
    """The drawing as {module: {callee: symbols or None}}.

    A line of it is '//   name  -> callees  description'; the callees may go
    on in the same column on the lines below. Callees are module names or
    (nothing); 'name (a b)' allows that edge through the symbols a and b only.
    """
    entries, order, col, current = {}, [], None, None
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f]
    for line in lines:
        if not line.startswith("//"):
            if current:
                break
            continue
        text = line[2:]
        m = re.match(r"^\s+(\w+)\s+-> ", text)
        if m:
            current, col = m.group(1), m.end()
            order.append(current)
            entries[current] = ""
        elif current is None:
            continue
        elif not text.strip():
            break
        elif text[:col].strip() or len(text) <= col or text[col] == " ":
            continue  # the description goes on; no callees on this line
        entries[current] += " " + re.split(r"\s{2,}", text[col:].strip())[0]
    drawing = {}
    for name in order:
        callees = {}
        for m in re.finditer(r"\(nothing\)|(\w+)(?:\s*\(([^)]*)\))?|(\S)", entries[name]):
            if m.group(3):
                raise SystemExit(f"{path}: the line of {name} holds '{m.group(3)}'")
            if m.group(1):
                callees[m.group(1)] = set(m.group(2).split()) if m.group(2) else None
        drawing[name] = callees
    return drawing


def seam_names(folder):
    """What the seam's headers declare: functions and extern variables."""
    names = set()
    for header in sorted(glob.glob(os.path.join(folder, "*.h"))):
        with open(header) as f:
            text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
        for line in text.splitlines():
            line = line.split("//")[0]
            m = re.match(r"^\s*[A-Za-z_][\w\s\*]*?[\s\*](\w+)\s*\(", line)
            if m and not line.lstrip().startswith("return"):
                names.add(m.group(1))
            m = re.match(r"^\s*extern\s+[\w\s\*]*?[\s\*](\w+)\s*(\[[^]]*\])?\s*;", line)
            if m:
                names.add(m.group(1))
    return names


def hosting_tests(root):
    """Faults: lines of lib/'s sources whose conditions test the hosting."""
    faults = []
    for path in sorted(glob.glob(os.path.join(root, "lib", "*.cc")) + glob.glob(os.path.join(root, "lib", "*.h"))):
        with open(path) as f:
            for n, line in enumerate(f, 1):
                m = HOSTING.search(line.split("//")[0])
                if m and re.match(r"^\s*#\s*(if|elif|ifdef|ifndef)\b", line):
                    rel = os.path.relpath(path, root)
                    faults.append(f"{rel}:{n}: tests {m.group(1)}; test a capability of {CAPS} instead")
    return faults


def capability_faults(root):
    """Faults: names some platform's pelk_caps.h defines and another lacks."""
    caps = {}
    for path in sorted(glob.glob(os.path.join(root, "platform", "*", CAPS))):
        with open(path) as f:
            caps[os.path.relpath(path, root)] = set(re.findall(r"^\s*#\s*define\s+(\w+)", f.read(), flags=re.M))
    every = set().union(*caps.values()) if caps else set()
    faults = []
    for path, names in sorted(caps.items()):
        for name in sorted(every - names):
            faults.append(f"{path} does not define {name}, which another platform's {CAPS} defines")
    return faults


def base_name(sym):
    """A demangled symbol without its parameters and qualifiers."""
    return sym.split("(")[0].split("::")[-1]


def loops_of(edges):
    loops = []
    for start in sorted(edges):
        seen, stack = set(), [(start, [start])]
        while stack:
            m, path = stack.pop()
            for n in sorted(edges.get(m, ())):
                if n == start:
                    loops.append(path + [n])
                    stack.clear()
                    break
                if n not in seen:
                    seen.add(n)
                    stack.append((n, path + [n]))
    return loops


def main(argv):
    graph = "--graph" in argv
    argv = [a for a in argv if a != "--graph"]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) >= 2 and argv[0] == "--root":
        root, argv = argv[1], argv[2:]
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, objects = argv[0], argv[1:]
    defines, uses, side = {}, {}, {}
    for obj in objects:
        where, mod = module(obj)
        side[mod] = where
        uses.setdefault(mod, set())
        out = subprocess.run([nm, "-P", "-C", obj], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            m = re.match(r"^(.+?) ([A-Za-z])(?: [0-9a-f]+){0,2}$", line.rstrip())
            if not m:
                continue
            sym, kind = m.groups()
            if kind == "U":
                uses[mod].add(sym)
            elif kind in "TDBR":
                defines.setdefault(sym, mod)
    edges = {m: {} for m in uses}
    for mod, syms in uses.items():
        for s in syms:
            d = defines.get(s)
            if d and d != mod:
                edges[mod].setdefault(d, set()).add(base_name(s))
    if graph:
        for m in sorted(edges):
            print(f"{m} -> {' '.join(sorted(edges[m])) or '(nothing)'}")

    drawing = read_drawing(os.path.join(root, DRAWING))
    seam = seam_names(os.path.join(root, SEAM))
    lib = {m for m in side if side[m] == "lib"}
    faults = []
    for m in sorted(lib - set(drawing)):
        faults.append(f"lib/{m} has no line in the drawing at the top of {DRAWING}")
    for m in sorted(drawing):
        for n in sorted(({m} | set(drawing[m])) - lib):
            faults.append(f"the drawing in {DRAWING} names {n}, which is not a module of lib/")
    for loop in loops_of(drawing):
        faults.append("the drawing's modules call each other: " + " -> ".join(loop))
    for m in sorted(edges):
        for n, syms in sorted(edges[m].items()):
            names = " ".join(sorted(syms))
            if side[m] == "platform" and side[n] == "lib":
                faults.append(f"{m} -> lib/{n} ({names}): platform/ never calls lib/")
            elif side[m] == "lib" and side[n] == "platform":
                outside = " ".join(sorted(syms - seam))
                if outside:
                    faults.append(f"lib/{m} -> {n} ({outside}): not declared in {SEAM}/*.h")
            elif side[m] == "lib" and side[n] == "lib" and m in drawing:
                if n not in drawing[m]:
                    faults.append(f"lib/{m} -> lib/{n} ({names}): not in the drawing at the top of {DRAWING}")
                elif drawing[m][n] is not None and syms - drawing[m][n]:
                    outside = " ".join(sorted(syms - drawing[m][n]))
                    faults.append(f"lib/{m} -> lib/{n} ({outside}): the drawing allows only "
                                  f"{' '.join(sorted(drawing[m][n]))}")
    faults += hosting_tests(root) + capability_faults(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

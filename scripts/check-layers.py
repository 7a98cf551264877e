#!/usr/bin/env python3
"""check-layers.py - the library's modules call downward only.

Reads the symbols of the library's object files (nm) and draws an edge from
a module to every module that defines a symbol it uses. Fails, naming them,
when modules reach each other in a loop (directly or through others); with
--graph, prints each module's callees.

  check-layers.py [--graph] NM OBJECT...
"""
import os
import subprocess
import sys


def module(path):
    name = os.path.basename(path)
    for ext in (".o", ".obj"):
        if name.endswith(ext):
            name = name[: -len(ext)]
    for ext in (".cc", ".c", ".cpp"):
        if name.endswith(ext):
            name = name[: -len(ext)]
    return name


def main(argv):
    graph = "--graph" in argv
    argv = [a for a in argv if a != "--graph"]
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, objects = argv[0], argv[1:]
    defines, uses = {}, {}
    for obj in objects:
        mod = module(obj)
        out = subprocess.run([nm, "-P", obj], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) < 2:
                continue
            sym, kind = parts[0], parts[1]
            if kind == "U":
                uses.setdefault(mod, set()).add(sym)
            elif kind in "TDBRtdbr" and kind.isupper():
                defines.setdefault(sym, mod)
    edges = {m: set() for m in set(defines.values()) | set(uses)}
    for mod, syms in uses.items():
        for s in syms:
            d = defines.get(s)
            if d and d != mod:
                edges[mod].add(d)
    if graph:
        for m in sorted(edges):
            print(f"{m} -> {' '.join(sorted(edges[m])) or '(nothing)'}")
    # A loop is a module that reaches itself.
    loops = []
    for start in sorted(edges):
        seen, stack = set(), [(start, [start])]
        while stack:
            m, path = stack.pop()
            for n in sorted(edges[m]):
                if n == start:
                    loops.append(path + [n])
                    stack.clear()
                    break
                if n not in seen:
                    seen.add(n)
                    stack.append((n, path + [n]))
    if loops:
        for loop in loops:
            print("modules call each other: " + " -> ".join(loop))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""dos-size-tables.py - the size tables of docs/dos.md, from a DOS build's
link maps, so that they can't go stale unseen.

    scripts/dos-size-tables.py DOSBIN                 prints the tables
    scripts/dos-size-tables.py DOSBIN --update DOC    writes them into DOC
    scripts/dos-size-tables.py DOSBIN --check DOC     exit 1 when DOC's differ

DOSBIN is the DOS build's bin/ folder (build-dos/bin for the dos preset),
which holds the whole-API programs ALLAPI.EXE and ALLAPIDB.EXE and the
demonstration programs, each with its link map. A table stands in DOC
between the lines <!-- sizes:NAME --> and <!-- sizes:end -->; NAME is room
(what a program has left with the whole API linked) or programs (the
demonstration programs' sizes). The test dos.doc_sizes runs --check.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import dostest  # noqa: E402
import footprint  # noqa: E402


def kb(n):
    return "%d B (%d KB)" % (n, n // 1024)


def room_table(dosbin):
    lines = ["| configuration | linked: code | linked: data | code room | data room |",
             "|---|---|---|---|---|"]
    for config, library in (("release", "libpelk.a"), ("debug", "libpelkdbg.a")):
        path = dostest.map_file(dostest.dos_program(dosbin, dostest.ALLAPI_NAMES[config]))
        r = footprint.room(path)
        lines.append("| %s (`%s`) | %d B | %d B | %s | %s |" % (config, library, r.code, r.data, kb(r.code_room),
                                                                kb(r.data_room)))
    return lines


def programs_table(dosbin):
    lines = ["| program | `.EXE` file | code | data segment (data, 8 KB stack) |", "|---|---|---|---|"]
    for config in ("release", "debug"):
        for name in dostest.DOS_NAMES[config][:2]:
            path = dostest.dos_program(dosbin, name)
            code, _ = dostest.code_bytes(path)
            lines.append("| `%s` | %d B | %d B | %d B |" % (name, os.path.getsize(path), code,
                                                             dostest.segment_bytes(path)))
    return lines


def tables(dosbin):
    return {"room": room_table(dosbin), "programs": programs_table(dosbin)}


def rewrite(text, made):
    """text with each marked table replaced by the one made; the names of
    the tables it lacks."""
    out, lines, missing = [], text.split("\n"), set(made)
    i = 0
    while i < len(lines):
        out.append(lines[i])
        name = lines[i].strip()[len("<!-- sizes:"):-len(" -->")] if lines[i].startswith("<!-- sizes:") else None
        if name in made:
            missing.discard(name)
            j = i + 1
            while j < len(lines) and lines[j].strip() != "<!-- sizes:end -->":
                j += 1
            out += made[name]
            i = j
            continue
        i += 1
    return "\n".join(out), sorted(missing)


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] not in ("--update", "--check")):
        sys.exit(__doc__)
    made = tables(argv[1])
    if len(argv) == 2:
        for name, lines in made.items():
            print("<!-- sizes:%s -->\n%s\n<!-- sizes:end -->" % (name, "\n".join(lines)))
        return 0
    doc = argv[3]
    text = open(doc).read()
    new, missing = rewrite(text, made)
    if missing:
        print("FAIL %s has no table marked <!-- sizes:%s -->" % (doc, ", ".join(missing)))
        return 1
    if argv[2] == "--update":
        if new != text:
            open(doc, "w").write(new)
        print("%s: tables %s" % (doc, "updated" if new != text else "already current"))
        return 0
    if new != text:
        print("FAIL the size tables of %s differ from this build's; run\n  %s %s --update %s\nto get:" % (
            doc, os.path.abspath(__file__), argv[1], doc))
        for name, lines in made.items():
            print("\n".join(lines))
        return 1
    print("ok   the size tables of %s are this build's" % doc)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""footprint.py - where a DOS program's bytes go, from its link map.

    footprint.py MAP...          a table of code and data bytes per part
    footprint.py --detail MAP    the same, with each part's largest sections

The DOS kit installs it as pelk-dos-footprint (manual page
pelk-dos-footprint(1)); a program's map is the NAME.elf.map that
pelk_dos_program() leaves beside it, or the one pelk-dos-cc -Wl,-Map,FILE
writes.

A part is a module of lib/, of platform/dos/, of the C runtime (crt/...) or
the program's own objects. Code is what the code segment holds (.text);
data is what the data segment holds (.rodata, .data, .bss) with the
linker's alignment fill. The room left to a user's program is counted for
the small model (code in one 64 KB segment, data and the default stack in
another), from the section sizes alone, so the same figures hold whichever
model the map was linked for:

    code room = 65536 - code bytes
    data room = 65520 - (data bytes + default stack + bytes the start-up
                         keeps below the first data byte of its segment)

(the stack's top, where SP starts, must stay below 64 KB on a paragraph:
the linker script refuses more).

where the bytes are those of everything linked but the program's own
objects: the library, the platform, the runtime and their alignment.

dostest.py size imports room() from here.
"""

import collections
import os
import re
import sys

SEGMENT = 65536
DATA_TOP = 0xFFF0  # highest top of the stack the linker script allows

HEX = r"0x([0-9a-fA-F]+)"
# An output section's line; one placed apart from its place in the file
# (the .EXE's data) says "load address" after its size.
OUTPUT_HEAD = re.compile(r"^(\.\S+)(?:\s+%s\s+%s(?:\s+load address\s+%s)?)?\s*$" % (HEX, HEX, HEX))
OUTPUT_REST = re.compile(r"^\s+%s\s+%s(?:\s+load address\s+%s)?\s*$" % (HEX, HEX, HEX))
INPUT_ONE_LINE = re.compile(r"^ (\S+)\s+%s\s+%s\s+(\S.*)$" % (HEX, HEX))
INPUT_NAME = re.compile(r"^ (\.\S+|COMMON)\s*$")
INPUT_REST = re.compile(r"^\s+%s\s+%s\s+(\S.*)$" % (HEX, HEX))
FILL = re.compile(r"^ \*fill\*\s+%s\s+%s" % (HEX, HEX))
STACK = re.compile(r"^\s+%s\s+__stack_size = " % HEX)
SYMBOL = re.compile(r"^\s{16}0x[0-9a-fA-F]+\s{16}([A-Za-z_]\w*)$")


def kind_of(section):
    """code, rodata, data or bss for a section name; None for the rest
    (relocations, tables of a dynamic link: empty in these programs)."""
    for prefix, kind in ((".text", "code"), (".iplt", "code"), (".rodata", "rodata"),
                         (".data", "data"), (".bss", "bss"), ("COMMON", "bss")):
        if section == prefix or section.startswith(prefix + "."):
            return kind
    return None


Section = collections.namedtuple("Section", "part kind name address size output")


def part_of(obj):
    """The part an object of the link belongs to, by the module it was built
    from: lib/libpelk.a(pages.cc.obj) -> lib/pages, the DOS
    platform's objects -> platform/dos/NAME, the runtime's (an archive's
    member or the start-up object on its own) -> crt/NAME; any other object
    is the program's."""
    member = re.search(r"\(([^()]+)\)$", obj)
    stem = os.path.basename(member.group(1) if member else obj).split(".")[0]
    if stem in MODULES["crt"]:
        return "crt/" + stem
    if member:
        for group in ("platform/dos", "lib"):
            if stem in MODULES[group]:
                return "%s/%s" % (group, stem)
        return "archive/" + stem
    return "program"


def _modules(folder, *exts):
    try:
        return {f.split(".")[0] for f in os.listdir(os.path.join(ROOT, folder)) if f.endswith(exts)}
    except OSError:
        return set()


ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# The module names by part, written in by the build for the kit's copy,
# which has no source tree beside it; None: listed from the tree.
INSTALLED_MODULES = None
if INSTALLED_MODULES:
    MODULES = {
        "lib": set(INSTALLED_MODULES["lib"]),
        "platform/dos": set(INSTALLED_MODULES["platform"]),
        "crt": set(INSTALLED_MODULES["crt"]),
    }
else:
    MODULES = {
        "lib": _modules("lib", ".cc"),
        "platform/dos": _modules("platform/dos", ".cc"),
        "crt": _modules("platform/dos/crt", ".c", ".S") | _modules("platform/dos", ".S"),
    }


class Map:
    """The placed sections of one link map, and its default stack."""

    def __init__(self, path):
        self.path = path
        self.sections = []
        self.stack = 0
        self._symbols = []
        placed = False
        output = None
        pending = None
        last = None
        self.outputs = {}  # output section -> (address, size)
        self.unplaced = []  # input sections neither code nor data
        head = None  # an output section whose address and size are on the next line
        for line in open(path, errors="replace"):
            line = line.rstrip("\n")
            if not placed:
                placed = line.startswith("Linker script and memory map")
                continue
            m = STACK.match(line)
            if m:
                self.stack = int(m.group(1), 16)
                continue
            m = SYMBOL.match(line)
            if m:
                self._symbols.append(m.group(1))
                continue
            m = OUTPUT_HEAD.match(line)
            if m:
                output = m.group(1)
                pending = None
                head = None if m.group(2) else output
                if m.group(2):
                    self.outputs[output] = (int(m.group(2), 16), int(m.group(3), 16))
                continue
            m = OUTPUT_REST.match(line)
            if m and head:
                self.outputs[head] = (int(m.group(1), 16), int(m.group(2), 16))
                head = None
                continue
            if line.startswith("/DISCARD/"):
                output = None
                continue
            if output is None:
                continue
            m = FILL.match(line)
            if m:
                # Alignment belongs to the segment of the section it pads.
                kind = last.kind if last else kind_of(output)
                if kind:
                    self._add("(alignment)", kind, "*fill*", m.group(1), m.group(2), output)
                continue
            m = INPUT_ONE_LINE.match(line)
            if m and not line.startswith(" *("):
                last = self._input(output, m.group(1), m.group(2), m.group(3), m.group(4)) or last
                pending = None
                continue
            m = INPUT_NAME.match(line)
            if m:
                pending = m.group(1)
                continue
            m = INPUT_REST.match(line)
            if m and pending:
                last = self._input(output, pending, m.group(1), m.group(2), m.group(3)) or last
                pending = None
        self._trim()

    def _trim(self):
        """A merged string section may be listed with more bytes than it
        takes before the next one starts (its strings share another's); each
        section counts only up to the next placed one or its output's end."""
        trimmed = []
        for segment in (True, False):  # code, data: each may start at 0 of its own segment
            placed = sorted((s for s in self.sections if (s.kind == "code") == segment),
                            key=lambda s: s.address)
            for i, s in enumerate(placed):
                limit = placed[i + 1].address if i + 1 < len(placed) else None
                a, n = self.outputs.get(s.output, (s.address, s.size))
                end = a + n
                for bound in (limit, end):
                    if bound is not None and s.address + s.size > bound:
                        s = s._replace(size=bound - s.address)
                if s.size:
                    trimmed.append(s)
        self.sections = trimmed

    def _input(self, output, name, address, size, obj):
        kind = kind_of(name) or kind_of(output)
        if not kind:
            if int(size, 16):
                self.unplaced.append("%s (%s, %d bytes)" % (name, obj, int(size, 16)))
            return None
        return self._add(part_of(obj), kind, name, address, size, output)

    def _add(self, part, kind, name, address, size, output):
        s = Section(part, kind, name, int(address, 16), int(size, 16), output)
        if s.size:
            self.sections.append(s)
        return s

    def bytes(self, kinds, part=None):
        return sum(s.size for s in self.sections if s.kind in kinds and (part is None or s.part == part))

    def code(self, part=None):
        return self.bytes(("code",), part)

    def data(self, part=None):
        return self.bytes(("rodata", "data", "bss"), part)

    def reserved(self):
        """Bytes the start-up keeps below the first data byte, where data
        has a segment of its own (its addresses start again below the
        code's end); 0 where data follows the code in one segment."""
        code = [s for s in self.sections if s.kind == "code"]
        data = [s for s in self.sections if s.kind != "code"]
        if not code or not data:
            return 0
        first = min(s.address for s in data)
        return first if first < max(s.address + s.size for s in code) else 0

    def problems(self):
        """Where the sections read from the map do not add up to their
        output sections, are neither code nor data, or the stack size is
        missing: a map this reader misreads, whose figures would be wrong."""
        found = ["%s: %s is neither code nor data" % (self.path, u) for u in self.unplaced]
        if not self.stack:
            found.append("%s: no default stack size (__stack_size) in the map" % self.path)
        for out, (_, size) in sorted(self.outputs.items()):
            counted = sum(s.size for s in self.sections if s.output == out)
            if any(s.output == out for s in self.sections) and counted != size:
                found.append("%s: output section %s holds %d bytes, its input sections add up to %d" % (
                    self.path, out, size, counted))
        return found

    def symbols(self):
        """Names the map places (functions and objects of kept sections)."""
        return set(self._symbols)

    def parts(self):
        return sorted({s.part for s in self.sections}, key=part_order)


def part_order(part):
    group = ("program", "lib/", "platform/", "crt/", "archive/", "(")
    return (next(i for i, g in enumerate(group) if part.startswith(g)), part)


Room = collections.namedtuple("Room", "code data code_room data_room stack reserved")


def room(path):
    """The code and data of what a program links besides its own objects
    (library, platform, runtime, alignment) and the room that leaves for a
    user's own code and data."""
    m = Map(path)
    code = m.code() - m.code("program")
    data = m.data() - m.data("program")
    reserved = m.reserved()
    return Room(code, data, SEGMENT - code, DATA_TOP - (data + m.stack + reserved), m.stack, reserved)


def name_of(path):
    return os.path.basename(path).split(".")[0]


def table(paths):
    maps = [Map(p) for p in paths]
    parts = sorted({p for m in maps for p in m.parts()}, key=part_order)
    head = "%-22s" % "part" + "".join("%18s" % name_of(m.path) for m in maps)
    sub = "%-22s" % "" + "".join("%9s%9s" % ("code", "data") for _ in maps)
    lines = [head, sub]

    def row(label, values):
        lines.append("%-22s" % label + "".join("%9s%9s" % v for v in values))

    for part in parts:
        row(part, [(m.code(part) or "-", m.data(part) or "-") for m in maps])
    row("total", [(m.code(), m.data()) for m in maps])
    row("linked for the program", [(r.code, r.data) for r in (room(p) for p in paths)])
    row("default stack", [("", m.stack) for m in maps])
    if any(m.reserved() for m in maps):
        row("kept by the start-up", [("", m.reserved()) for m in maps])
    rooms = [room(p) for p in paths]
    row("room for the user", [(r.code_room, r.data_room) for r in rooms])
    return "\n".join(lines)


def detail(path, n=8):
    m = Map(path)
    lines = []
    for part in m.parts():
        lines.append("%s: code %d, data %d" % (part, m.code(part), m.data(part)))
        biggest = sorted((s for s in m.sections if s.part == part), key=lambda s: -s.size)[:n]
        for s in biggest:
            lines.append("    %6d %-6s %s" % (s.size, s.kind, s.name))
    return "\n".join(lines)


def main(argv):
    if len(argv) >= 3 and argv[1] == "--detail":
        print("\n\n".join(detail(p) for p in argv[2:]))
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.exit(__doc__)
    print(table(argv[1:]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

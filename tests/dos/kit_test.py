"""kit_test.py - the installed DOS kit, as a user outside this tree has it.

    kit_test.py CMAKE BUILD SOURCE

Installs the DOS build BUILD into a scratch prefix outside the tree and
moves the kit elsewhere (it must not depend on where it was installed), then
builds examples/dos/ from a copy outside the tree with the kit alone, so
that nothing of the build refers to the tree: through CMake
with the kit's toolchain file, both configurations, and through pelk-dos-cc.
Both routes must give the same programs. Each program runs in DOSBox three
times in a folder of its own: the second run attaches the bank the first
detached, the third forgets it. Also checks that a stack size given to
either route moves the stack's top, that pelk-dos-cc takes a hosted
compiler's options (-std=, -f, -c, -L, -l) or refuses them saying why, that
a program built for one configuration does not link with the other library, that the kit refuses a configuration
without its toolchain, bad pelk-dos-cc arguments, a program whose data
and stack pass 64 KB and one with a static constructor with a message, and that a project can take the source
tree in with add_subdirectory and build the same programs with the same
function.

Also makes the kit as a user does, with no DOS test, from a read-only copy
of the tree, and compares it with the installed one.

Works in a temporary folder, removed when everything passed and kept (its
path printed) otherwise. Prints what it checks and exits 1 on the first
kind of failure.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

import dosrun

PROGRAMS = ("NOTES", "NOTESDBG")

# (command line, expected output) of the runs, in order, in one folder.
RUNS = [
    ("buy milk", b"  1: buy milk\r\n1 note, 8 bytes of text.\r\n"),
    ("call  Bob", b"  1: buy milk\r\n  2: call Bob\r\n2 notes, 16 bytes of text.\r\n"),
    ("/C", b"All notes forgotten.\r\n"),
]


WORK = []  # the temporary folder, named when a failure leaves it


def fail(why):
    print("FAIL " + why)
    if WORK:
        print("the kit, the builds and the DOS runs are in %s" % WORK[0])
    sys.exit(1)


def sh(args, cwd=None, expect=0):
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    out = p.stdout.decode(errors="replace")
    if expect is not None and p.returncode != expect:
        fail("%s ended with %d, not %d:\n%s" % (" ".join(args), p.returncode, expect, out[-3000:]))
    return p.returncode, out


def user_copy(source, folder):
    """The example as a user would have it: its two files, nothing else."""
    os.makedirs(folder)
    for name in ("CMakeLists.txt", "notes.c"):
        shutil.copyfile(os.path.join(source, "examples", "dos", name), os.path.join(folder, name))
    return folder


def refers_to(folder, path):
    """Files of a build folder whose text names path."""
    hits = []
    for top, _, names in os.walk(folder):
        for name in names:
            if name.endswith((".txt", ".make", ".cmake", "Makefile")):
                f = os.path.join(top, name)
                if path.encode() in open(f, "rb").read():
                    hits.append(os.path.relpath(f, folder))
    return hits


def cmake_route(cmake, kit, user):
    build = os.path.join(user, "build")
    toolchain = os.path.join(kit, "share", "pelk-dos", "toolchain.cmake")
    sh([cmake, "-S", user, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain])
    sh([cmake, "--build", build])
    return {name: os.path.join(build, name + ".EXE") for name in PROGRAMS}


def cc_route(kit, user):
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    out = os.path.join(user, "cc")
    os.makedirs(out)
    sh([cc, "-o", os.path.join(out, "NOTES.EXE"), "notes.c"], cwd=user)
    sh([cc, "--debug", "-o", os.path.join(out, "NOTESDBG.EXE"), "notes.c"], cwd=user)
    return {name: os.path.join(out, name + ".EXE") for name in PROGRAMS}


def mz_header(path):
    """The MZ header's fields, by name."""
    names = ("magic", "last", "pages", "relocs", "header", "minalloc", "maxalloc", "ss", "sp")
    return dict(zip(names, struct.unpack_from("<2s8H", open(path, "rb").read(), 0)))


def stack_sizes(kit, user, problems):
    """A stack size given to the link moves the stack's top by as much."""
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    big = os.path.join(user, "cc", "NOTESBIG.EXE")
    sh([cc, "--stack", "16384", "-o", big, "notes.c"], cwd=user)
    base, grown = mz_header(os.path.join(user, "cc", "NOTES.EXE")), mz_header(big)
    if grown["sp"] - base["sp"] != 8192 or grown["minalloc"] - base["minalloc"] != 512:
        problems.append("--stack 16384: SP %d and minimum allocation %d, the default's %d and %d" % (
            grown["sp"], grown["minalloc"], base["sp"], base["minalloc"]))
    return big


def options(kit, user, problems):
    """A hosted compiler's usual options: -std= and -f go to the compiler, -c
    makes objects that link later, -L and -l find a library of the user's;
    -lc and -lm add nothing (the runtime is the C library, and has no
    floating point)."""
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    lib = os.path.join(user, "mylib")
    os.makedirs(lib)
    with open(os.path.join(user, "helper.c"), "w") as f:
        f.write("int helper(int x) { return x + 1; }\n")
    with open(os.path.join(user, "usehelp.c"), "w") as f:
        f.write("int helper(int x);\nint main(int argc, char **argv) { (void)argv; return helper(argc) - 2; }\n")
    sh([cc, "-c", "-std=c99", "-fno-common", "-o", os.path.join(lib, "helper.o"), "helper.c"], cwd=user)
    sh(["ar", "rc", os.path.join(lib, "libhelp.a"), os.path.join(lib, "helper.o")], cwd=user)
    sh([cc, "-std=c11", "-o", "USEHELP.EXE", "usehelp.c", "-L", lib, "-lhelp", "-lm", "-lc"], cwd=user)
    sh([cc, "-o", "USEHELP2.EXE", "usehelp.c", "-L" + lib, "-lhelp"], cwd=user)
    # Compiled with -c and linked from the object: the same program.
    sh([cc, "-c", "notes.c"], cwd=user)
    sh([cc, "-o", "NOTESOBJ.EXE", "notes.o"], cwd=user)
    if open(os.path.join(user, "NOTESOBJ.EXE"), "rb").read() != open(os.path.join(user, "cc", "NOTES.EXE"), "rb").read():
        problems.append("NOTES.EXE linked from notes.o made by -c differs from the one made in one step")
    return os.path.join(user, "USEHELP.EXE")


# Every header the kit installs, from C (C99, all warnings): the memory a
# run may still take, a far address, the console and text services.
HEADERS_C = r"""#include <pelk.h>
#include <console.h>
#include <dosmem.h>
#include <textread.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    static char buf[32];
    DosTextFile text;
    void *block;
    uint32_t room = dos_heap_room(), given = dos_memory_given(), far;
    dos_refuse_short_memory("headers", 1024);
    block = malloc(20000);
    far = dos_far_address(buf);
    dos_text_open(&text, stdin);
    printf("%s %s %s %s\n", room > 8192 && room < given ? "room" : "ROOM?", given > 65536 ? "given" : "GIVEN?",
           block && dos_heap_room() < room ? "shrinks" : "SHRINKS?", far ? "far" : "FAR?");
    printf("%s\n", dos_fgets(buf, sizeof buf, &text) ? buf : "(none)");
    return 0;
}
"""


def kit_contents(kit, problems):
    """The kit holds its docs, manual pages and commands, and only the
    headers a program may use."""
    for f in ("share/doc/pelk-dos/dos.md", "share/doc/pelk-dos/dos-runtime.md", "share/man/man1/pelk-dos-cc.1",
              "share/man/man1/pelk-dos-footprint.1", "bin/pelk-dos-footprint", "bin/pelk-dos-cc",
              "include/pelk-dos/pelk.h", "include/pelk-dos/dosmem.h", "include/pelk-dos/console.h",
              "include/pelk-dos/textread.h"):
        if not os.path.isfile(os.path.join(kit, f)):
            problems.append("the kit lacks %s" % f)
    for f in ("dosfile.h", "dosint.h", "dosname.h"):
        if os.path.exists(os.path.join(kit, "include", "pelk-dos", f)):
            problems.append("the kit installs %s, which is the library's own" % f)


def headers_from_c(kit, user, problems):
    """A C program that includes every installed header, run in DOSBox."""
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    with open(os.path.join(user, "headers.c"), "w") as f:
        f.write(HEADERS_C)
    for extra in ([], ["--debug"]):
        sh([cc] + extra + ["-std=c99", "-Wall", "-Wextra", "-Werror", "-o", "HEADERS.EXE", "headers.c"], cwd=user)
    r = dosrun.run(["HEADERS.EXE <IN.TXT >OUT.TXT"], files={"HEADERS.EXE": os.path.join(user, "HEADERS.EXE"),
                                                          "IN.TXT": b"one line\r\n"},
                   scratch=os.path.join(user, "dos-headers"), limit=60)
    got = r.read("OUT.TXT") if not r.failure and r.exists("OUT.TXT") else b""
    if r.failure or r.codes != [0] or got != b"room given shrinks far\r\none line\r\n\r\n":
        problems.append("HEADERS.EXE (every installed header from C): %s, errorlevels %s, printed %r" % (
            r.failure, r.codes, got))


def footprint(kit, user, problems):
    """The kit's footprint command reads a map pelk-dos-cc wrote."""
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    sh([cc, "-o", "NOTESMAP.EXE", "notes.c", "-Wl,-Map,NOTES.MAP"], cwd=user)
    _, out = sh([os.path.join(kit, "bin", "pelk-dos-footprint"), "NOTES.MAP"], cwd=user)
    for want in ("lib/pages", "platform/dos/dosfile", "crt/format", "program", "room for the user"):
        if want not in out:
            problems.append("pelk-dos-footprint NOTES.MAP names no %r:\n%s" % (want, out))


def refusals(cmake, kit, user, problems):
    """What a user gets wrong is said, not silently built."""
    cc = os.path.join(kit, "bin", "pelk-dos-cc")
    with open(os.path.join(user, "big.c"), "w") as f:
        f.write("char big[60000];\nint main(int argc, char **argv) { big[argc] = 1; return big[argc + 1] + argv[0][0]; }\n")
    with open(os.path.join(user, "ctor.cc"), "w") as f:
        f.write("int f();\nint v = f();\nint main() { return v; }\n")
    # A program of common calls alone, built for one configuration and linked
    # with the other library, as on the host.
    with open(os.path.join(user, "common.c"), "w") as f:
        f.write("#include <pelk.h>\nint main(void) { return cp; }\n")
    sh([cc, "-c", "common.c"], cwd=user)
    cases = [
        ([cc, "-DPELK_DEBUG=1", "-o", "MIX.EXE", "common.c"], "undefined reference to `pelk_needs_the_debug_library'"),
        ([cc, "--debug", "-o", "MIX.EXE", "common.o"], "undefined reference to `pelk_needs_the_release_library'"),
        ([cc, "-fPIC", "-o", "PIC.EXE", "common.c"], "-fPIC is not possible here"),
        ([cc, "-fexceptions", "-o", "EXC.EXE", "common.c"], "-fexceptions is not possible here"),
        ([cc, "-c", "-o", "two.o", "common.c", "notes.c"], "-c with -o takes one source"),
        ([cc, "-o", "BIG.EXE", "big.c"], "data, uninitialised data and stack exceed their 64 KB segment"),
        ([cc, "-o", "CTOR.EXE", "ctor.cc"], "static constructors and destructors are not run on DOS"),
        ([cc, "-o", "NOTES.COM", "notes.c"], "the output must be a .EXE file"),
        ([cc, "--stack", "100", "-o", "NOTES.EXE", "notes.c"], "--stack must be from 1024 to 61440 bytes"),
        ([cc, "notes.c"], "usage: pelk-dos-cc"),
        ([cmake, "-S", user, "-B", os.path.join(user, "host-build"), "-DCMAKE_PREFIX_PATH=" + kit],
         "the DOS kit needs its toolchain: configure with -DCMAKE_TOOLCHAIN_FILE="),
    ]
    for args, message in cases:
        rc, out = sh(args, cwd=user, expect=None)
        if rc == 0 or message not in " ".join(out.split()):  # CMake wraps its messages
            problems.append("%s: exit %d, and no %r in:\n%s" % (" ".join(args[-3:]), rc, message, out[-1500:]))


def fresh_kit(cmake, source, scratch, kit, problems):
    """The kit as docs/dos.md tells a user to make it: configure, build and
    install into folders of their choice, from a source tree nothing may
    write into (a read-only copy here), with no DOS test built or run. It
    must hold what the tested build's kit holds."""
    tree = os.path.join(scratch, "readonly-tree")
    shutil.copytree(source, tree, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "build-*", "__pycache__"))
    modes = []
    for top, dirs, names in os.walk(tree):
        for name in dirs + names:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                modes.append((path, os.stat(path).st_mode))
    modes.append((tree, os.stat(tree).st_mode))
    for path, mode in modes:
        os.chmod(path, mode & ~0o222)
    build, prefix = os.path.join(scratch, "fresh-build"), os.path.join(scratch, "fresh-kit")
    try:
        sh([cmake, "-S", tree, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "dos-toolchain.cmake"),
            "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DPELK_DOS_TESTS=OFF"])
        sh([cmake, "--build", build, "-j4"])
        sh([cmake, "--install", build, "--prefix", prefix])
    finally:
        for path, mode in modes:
            os.chmod(path, mode)

    def listing(top):
        return sorted(os.path.relpath(os.path.join(t, n), top) for t, _, ns in os.walk(top) for n in ns)

    if listing(prefix) != listing(kit):
        problems.append("the kit made by configure, build and install differs from the tested one: %s" % (
            sorted(set(listing(prefix)) ^ set(listing(kit)))))
    if os.path.exists(os.path.join(build, "tests")):
        problems.append("the kit's build with PELK_DOS_TESTS=OFF made the DOS tests' folder")


def subdirectory_route(cmake, source, scratch):
    """A project that adds the source tree with add_subdirectory."""
    user = os.path.join(scratch, "subdir")
    os.makedirs(user)
    shutil.copyfile(os.path.join(source, "examples", "dos", "notes.c"), os.path.join(user, "notes.c"))
    with open(os.path.join(user, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(notes C CXX)\n"
                "add_subdirectory(\"%s\" pelk)\npelk_dos_program(NOTES notes.c)\n"
                "pelk_dos_program(NOTESBIG notes.c STACK 16384)\n" % source)
    build = os.path.join(user, "build")
    sh([cmake, "-S", user, "-B", build,
        "-DCMAKE_BUILD_TYPE=MinSizeRel",  # as the kit's libraries were built
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "dos-toolchain.cmake")])
    sh([cmake, "--build", build, "--target", "NOTES", "NOTESBIG", "-j4"])
    return os.path.join(build, "NOTES.EXE"), os.path.join(build, "NOTESBIG.EXE")


def run_in_dos(programs, scratch, problems):
    """Each program in a folder of its own, RUNS in order."""
    files, steps = {}, []
    for name, path in programs.items():
        files[name + ".EXE"] = path
        os.makedirs(os.path.join(scratch, "c", name), exist_ok=True)
        steps.append("CD %s" % name)
        for i, (args, _) in enumerate(RUNS):
            steps.append("..\\%s.EXE %s >OUT%d.TXT" % (name, args, i))
            if i == 1:  # what the first two runs left, before the last forgets it
                steps.append("DIR /B >FILES.TXT")
        steps.append("CD ..")
    r = dosrun.run(steps, files=files, scratch=scratch, limit=120)
    if r.failure:
        fail(r.failure)
    per_program = len(RUNS) + 3
    for k, name in enumerate(programs):
        codes = r.codes[k * per_program:(k + 1) * per_program]
        folder = os.path.join(r.c, name)
        for i, (args, want) in enumerate(RUNS):
            got = open(os.path.join(folder, "OUT%d.TXT" % i), "rb").read()
            code = codes[1 + i + (1 if i > 1 else 0)]
            if got != want or code != 0:
                problems.append("%s %s: errorlevel %d, printed %r, not %r" % (name, args, code, got, want))
        kept = open(os.path.join(folder, "FILES.TXT"), "rb").read().upper().split()
        want = {b"ZZZSWP1.ZZZ"} | ({b"ZZZSWP0.ZZZ"} if name.endswith("DBG") else set())
        if not want <= set(kept) or any(f.endswith(b".ZRC") for f in kept):
            problems.append("%s: after two runs the folder holds %s, not the detached bank alone" % (name, kept))
        left = [f for f in os.listdir(folder) if f.upper().startswith("ZZZSWP")]
        if left:
            problems.append("%s /C left %s" % (name, left))
    if not problems:
        print("ok   %s: a bank detached by one run attached by the next, then forgotten" % ", ".join(programs))


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    cmake, build, source = argv[1:]
    source = os.path.abspath(source)
    scratch = tempfile.mkdtemp(prefix="pelk-dos-kit-")
    WORK.append(scratch)
    if scratch.startswith(source + os.sep):
        fail("the temporary folder %s lies inside the tree" % scratch)
    problems = []

    staged = os.path.join(scratch, "staged")
    sh([cmake, "--install", build, "--prefix", staged])
    kit = os.path.join(scratch, "elsewhere", "kit")
    os.makedirs(os.path.dirname(kit))
    shutil.move(staged, kit)
    print("ok   kit installed and moved to %s" % kit)

    user = user_copy(source, os.path.join(scratch, "user"))
    made = cmake_route(cmake, kit, user)
    print("ok   CMake route: %s" % ", ".join(os.path.basename(p) for p in made.values()))
    for f in refers_to(os.path.join(user, "build"), source):
        problems.append("the user's build refers to the source tree in %s" % f)
    by_cc = cc_route(kit, user)
    for name in PROGRAMS:
        if open(made[name], "rb").read() != open(by_cc[name], "rb").read():
            problems.append("%s.EXE: pelk-dos-cc and pelk_dos_program made different programs" % name)
    print("ok   pelk-dos-cc route")
    big = stack_sizes(kit, user, problems)
    usehelp = options(kit, user, problems)
    print("ok   pelk-dos-cc passes -std=, -f, -c, -L and -l on")
    kit_contents(kit, problems)
    footprint(kit, user, problems)
    headers_from_c(kit, user, problems)
    print("ok   the kit's docs, manual pages, footprint command and C headers")
    refusals(cmake, kit, user, problems)

    fresh_kit(cmake, source, scratch, kit, problems)
    print("ok   a kit made with configure, build and install alone, from a read-only tree")
    run_in_dos(made, os.path.join(scratch, "dos-cmake"), problems)
    r = dosrun.run(["USEHELP.EXE A"], files={"USEHELP.EXE": usehelp}, scratch=os.path.join(scratch, "dos-lib"),
                   limit=60)
    if r.failure or r.codes != [1]:
        problems.append("USEHELP.EXE (a library found with -L and -l): %s, errorlevels %s" % (r.failure, r.codes))
    sub, sub_big = subdirectory_route(cmake, source, scratch)
    for ours, theirs, what in ((sub, made["NOTES"], "NOTES.EXE"), (sub_big, big, "NOTES.EXE with a 16 KB stack")):
        if open(ours, "rb").read() != open(theirs, "rb").read():
            problems.append("%s made with add_subdirectory differs from the one made with the kit" % what)
    print("ok   add_subdirectory route: the same programs, also with STACK")

    for p in problems:
        print("FAIL " + p)
    if problems:
        print("%d problems; the kit, the builds and the DOS runs are in %s" % (len(problems), scratch))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""layers_test.py - scripts/check-layers.py fails on each planted fault.

Builds a small tree (a drawing, three lib/ modules, a seam header, one
platform module and two platforms' capability headers) once as drawn, which
must pass, and once per fault planted in it, which must fail with a message
naming the fault.

  layers_test.py CXX NM CHECK_LAYERS
"""
import os
import subprocess
import sys
import tempfile

DRAWING = """\
// pelkint.h - the fixture's drawing.
//
//   top       -> mid low                 the top
//   mid       -> low (low_hook)          in between, through the hook
//   low       -> (nothing)               the bottom
//
"""

TREE = {
    "lib/pelkint.h": DRAWING,
    "lib/top.cc": "int mid_fn(); int low_fn();\nint top_fn() { return mid_fn() + low_fn(); }\n",
    "lib/mid.cc": "extern int (*low_hook)();\nint mid_fn() { return low_hook(); }\n",
    "lib/low.cc": "int seam_call(int);\nint low_fn() { return seam_call(1); }\n"
    "int (*low_hook)() = low_fn;\nint low_other() { return 2; }\n",
    "platform/include/seam.h": "// seam.h - the fixture's seam.\nint seam_call(int n);\n",
    "platform/host/seam.cc": "int seam_call(int n) { return n; }\nint seam_private() { return 3; }\n",
    "platform/host/pelk_caps.h": "#define PELK_HAS_FAST 1\n#define PELK_HAS_SLOW 0\n",
    "platform/dos/pelk_caps.h": "#define PELK_HAS_FAST 0\n#define PELK_HAS_SLOW 1\n",
}


def drawn(old, new):
    return {"lib/pelkint.h": DRAWING.replace(old, new)}


# (fault, files changed from TREE, what the message must say)
CASES = [
    ("an edge the drawing lacks", drawn("-> mid low ", "-> mid     "),
     "lib/top -> lib/low (low_fn): not in the drawing"),
    ("an edge through a symbol the drawing does not name",
     {"lib/mid.cc": "int low_other();\nint mid_fn() { return low_other(); }\n"},
     "lib/mid -> lib/low (low_other): the drawing allows only low_hook"),
    ("a module without a line", {"lib/extra.cc": "int low_fn();\nint extra_fn() { return low_fn(); }\n"},
     "lib/extra has no line in the drawing"),
    ("a drawn module without an object", drawn("-> mid low ", "-> mid gone"),
     "names gone, which is not a module of lib/"),
    ("words among a drawn module's callees", drawn("-> mid low ", "-> mid, low"),
     "the line of top holds ','"),
    ("a loop in the drawing", drawn("low       -> (nothing)", "low       -> top      "),
     "the drawing's modules call each other: low -> top -> low"),
    ("platform calling lib", {"platform/host/seam.cc": "int low_other();\nint seam_call(int n) { return low_other() + n; }\n"},
     "platform/host/seam -> lib/low (low_other): platform/ never calls lib/"),
    ("lib calling platform outside the seam",
     {"lib/low.cc": TREE["lib/low.cc"].replace("seam_call(1)", "seam_private()").replace("int seam_call(int);", "int seam_private();")},
     "lib/low -> platform/host/seam (seam_private): not declared in platform/include/*.h"),
    ("lib testing the hosting instead of a capability",
     {"lib/low.cc": "#if __STDC_HOSTED__ // the host\n" + TREE["lib/low.cc"] + "#endif\n"},
     "lib/low.cc:1: tests __STDC_HOSTED__; test a capability of pelk_caps.h instead"),
    ("a platform lacking a capability name", {"platform/dos/pelk_caps.h": "#define PELK_HAS_FAST 0\n"},
     "platform/dos/pelk_caps.h does not define PELK_HAS_SLOW, which another platform's pelk_caps.h defines"),
]


def run(cxx, nm, script, files):
    with tempfile.TemporaryDirectory(dir=os.getcwd()) as root:
        objects = []
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            if path.endswith(".cc"):
                subprocess.run([cxx, "-c", full, "-o", full + ".o"], check=True)
                objects.append(full + ".o")
        r = subprocess.run([sys.executable, script, "--root", root, nm] + objects, capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


def main(argv):
    cxx, nm, script = argv
    failed = 0
    rc, out = run(cxx, nm, script, TREE)
    if rc != 0:
        print(f"the tree as drawn fails (status {rc}):\n{out}")
        failed += 1
    for fault, changes, message in CASES:
        rc, out = run(cxx, nm, script, {**TREE, **changes})
        if rc != 1 or message not in out:
            print(f"{fault}: status {rc}, expected 1 and '{message}'; got:\n{out}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""seam_test.py - runs SEAMTEST.EXE through the DOS tests' driver (on the
machine PELK_DOS_MACHINE names) and fails unless every check passed.

Usage: seam_test.py <dosrun.py folder> <SEAMTEST.EXE> <scratch folder> [near]

With "near", SET PELKHEAP=NEAR first.
"""

import shutil
import sys

sys.path.insert(0, sys.argv[1])
import dosrun  # noqa: E402

shutil.rmtree(sys.argv[3], ignore_errors=True)
steps = ["SEAMTEST one two >SEAM.OUT"]
if sys.argv[4:] == ["near"]:
    steps = ["SET PELKHEAP=NEAR"] + steps
run = dosrun.run(steps,
                 files={"SEAMTEST.EXE": sys.argv[2], "SEAM.IN": b"x\r\n"},
                 scratch=sys.argv[3], limit=60)
out = run.read("SEAM.OUT").decode("ascii", "replace") if run.exists("SEAM.OUT") else ""
print(out)
if run.failure:
    print("run failed:", run.failure)
    sys.exit(1)
last = out.strip().splitlines()[-1:] or [""]
ok = run.codes[-1:] == [0] and last[0].endswith(" 0 failed")
if not ok:
    print("exit codes %s; a check failed or the program did not finish" % run.codes)
sys.exit(0 if ok else 1)

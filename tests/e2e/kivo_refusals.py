#!/usr/bin/env python3
"""End to end: Kivo's window endpoint turns a process of another local user ("nobody", through
setpriv) away, stays open, and says so in the trace with the peer's process and user id, as
Kestrova does (foreign_users.py).

    kivo_refusals.py <path of Kestrova> <path of sorvane> <path of Kivo>

Exit code 0 passed, 1 failed, 77 skipped (Kivo is not built, or not running as root).
"""

import os
import shutil
import sys

from foreign_users import TraceViewer, close_window
from harness import Skip, abstract_names, check, run, wait_until


def kivo_refusals(rt, kivo_path):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        raise Skip("needs root and setpriv to act as another user")
    if not os.access(kivo_path, os.X_OK):
        raise Skip("Kivo is not built: " + kivo_path)
    # The viewer holds the trace pipe, so Kivo's own trace reaches the test.
    viewer = TraceViewer(rt.ns)
    kivo = rt.start_program("Kivo", [kivo_path])
    check(wait_until(lambda: rt.ns + "quillane/win/Kivo" in abstract_names(), 15),
          "Kivo has no window endpoint:\n" + kivo.describe())
    close_window(rt, viewer, kivo, "Kivo")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("usage: kivo_refusals.py KESTROVA SORVANE KIVO")
        sys.exit(2)
    kivo_path = sys.argv[3]
    sys.exit(run({"kivo_refusals": lambda rt: kivo_refusals(rt, kivo_path)},
                 [sys.argv[0], "kivo_refusals"] + sys.argv[1:3]))

#!/usr/bin/env python3
"""End to end: Kivo's window endpoint turns a process of another local user ("nobody", through
setpriv) away, stays open, and says so in the trace with the peer's process and user id, as
Kestrova does (foreign_users.py).

    kivo_refusals.py <path of Kestrova> <path of sorvane> <path of Kivo>

Exit code 0 passed, 1 failed, 77 skipped (Kivo is not built, or not running as root).
"""

import sys

from foreign_users import TraceViewer, close_window
from harness import abstract_names, check, require_other_user, run_with_program, wait_until


def kivo_refusals(rt, kivo_path):
    require_other_user()
    # The viewer holds the trace pipe, so Kivo's own trace reaches the test.
    viewer = TraceViewer(rt.ns)
    kivo = rt.start_program("Kivo", [kivo_path])
    check(wait_until(lambda: rt.ns + "quillane/win/Kivo" in abstract_names(), 15),
          "Kivo has no window endpoint:\n" + kivo.describe())
    close_window(rt, viewer, kivo, "Kivo")


if __name__ == "__main__":
    sys.exit(run_with_program({"kivo_refusals": kivo_refusals}, sys.argv, "Kivo"))

#!/usr/bin/env python3
"""Measures Kestrova while one source floods beside a quiet one: for a flood by mail (SMTP), by a
socket client and by a file, the lines of the flood paged, how long they took, the delay of an
alarm that a serial source raises every half second (median and worst), and how much Kestrova's
memory grew. Runs the floods of tests/e2e/floods.py, each in a private namespace with the stand-in
paging server. Run by hand, never by CI.

    bench/flood.py [BUILD_DIR]            (default: build; needs Kestrova and sorvane built)
    FLOOD_LINES=300000 bench/flood.py     more lines in every flood
    FLOOD_ONLY=mail bench/flood.py        one flood alone
"""
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from floods import FLOOD_LINES, measure_flood  # noqa: E402
from harness import Runtime  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    kestrova = os.path.join(build, "server/app/Kestrova")
    sorvane = os.path.join(build, "standins/sorvane/sorvane")
    kinds = [os.environ["FLOOD_ONLY"]] if os.environ.get("FLOOD_ONLY") else ["mail", "socket", "file"]
    print("| flood | lines paged | seconds | lines/s | alarm delay p50 | alarm delay max | alarms | memory growth |")
    print("|---|---|---|---|---|---|---|---|")
    for kind in kinds:
        total = int(os.environ.get("FLOOD_LINES", FLOOD_LINES[kind]))
        with Runtime(kestrova, sorvane) as rt:
            figures = measure_flood(rt, kind, total, timeout=600)
            figures["kestrova"].process.terminate()
            figures["kestrova"].wait_exit(30)
        delays = figures["delays"]
        paged = len(set(figures["numbers"]))
        worst = max(delays)
        print("| %s | %d of %d | %.1f | %.0f | %.2f s | %s | %d | %.1f MB |" % (
            kind, paged, len(figures["sent"]), figures["seconds"], paged / figures["seconds"],
            statistics.median(delays), "%.2f s" % worst if worst != float("inf") else "never",
            len(delays), figures["grown_kib"] / 1024), flush=True)


if __name__ == "__main__":
    main()

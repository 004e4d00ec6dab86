#!/usr/bin/env python3
"""How soon Kestrova acknowledges intercom frames while its log is busy: the real program on the
offscreen platform, pseudo-terminals as COM1 (1,000 log lines a second) and COM2 (a Siedle bus),
the stand-in paging server. Prints the ETX->ACK figures over the frames sent.

    bench/intercom_ack.py [--frames N] [KESTROVA SORVANE]

Defaults: 10,000 frames and the programs of build/. Run by hand, never as a test.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from faults import ack_delays, percentile  # noqa: E402
from harness import Runtime  # noqa: E402


def main():
    build = os.path.join(HERE, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("kestrova", nargs="?", default=os.path.join(build, "server", "app", "Kestrova"))
    parser.add_argument("sorvane", nargs="?", default=os.path.join(build, "standins", "sorvane", "sorvane"))
    args = parser.parse_args()
    with Runtime(args.kestrova, args.sorvane) as rt:
        kestrova, delays = ack_delays(rt, args.frames)
        rt.stop_kestrova(kestrova)
    late = sum(1 for d in delays if d > 50)
    print("ETX->ACK over %d frames while the log takes 1,000 lines/s:" % len(delays))
    print("  median %.2f ms   p99 %.2f ms   p99.9 %.2f ms   max %.2f ms   above 50 ms: %d"
          % (statistics.median(delays), percentile(delays, 0.99), percentile(delays, 0.999), delays[-1], late))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""How soon Kestrova acknowledges intercom frames while its log is busy: the real program on the
offscreen platform, pseudo-terminals as COM1 (1,000 log lines a second) and COM2 (a Siedle bus),
the stand-in paging server. Prints the ETX->ACK figures over the frames sent.

    bench/intercom_ack.py [--frames N] [--viewer none|stopped|deaf] [--busy N] [--echo] [--times FILE]
                          [KESTROVA SORVANE [KIVO]]

--viewer stopped runs the trace viewer Kivo (default mask), lets Kestrova find it, then stops it
with SIGSTOP for the whole run; --viewer deaf holds the viewer's pipe and window names with a
process that accepts connections and never reads them. --busy N runs `stress-ng --cpu N` beside
it. As root the measuring thread runs with real-time priority, so that the figures are
Kestrova's and not the bench's own wake-ups; the line load comes from a process of its own.
--echo measures, in place of Kestrova, a bare echo of the same ports (a process that waits in
poll(), drains COM1 and answers every frame on COM2, real-time as root): what the pseudo-terminals
and the machine cost on their own under the same load.

Defaults: 10,000 frames, no viewer, no neighbours, the programs of build/. Run by hand, never as
a test.
"""

import argparse
import json
import os
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from faults import fire_config, percentile  # noqa: E402
from harness import Runtime, abstract_names, check, wait_until  # noqa: E402
from scenarios import DOOR_FRAME  # noqa: E402

# 1,000 unmatched lines a second, ten every 10 ms, written to the descriptor it is given.
LOADER = r"""
import os, sys, time
fd = int(sys.argv[1])
n, next_at = 0, time.monotonic()
while True:
    os.write(fd, b"".join(b"status %d quiet\r\n" % (n + i) for i in range(10)))
    n += 10
    next_at += 0.01
    time.sleep(max(0, next_at - time.monotonic()))
"""

# Holds the trace pipe and the viewer window's name: accepts every connection, never reads.
DEAF_VIEWER = r"""
import select, socket, sys
held, listeners = [], []
for name in sys.argv[1:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.bind("\0" + name)
    s.listen(16)
    listeners.append(s)
print("listening", flush=True)
while True:
    for s in select.select(listeners, [], [])[0]:
        held.append(s.accept()[0])
"""


def start_viewer(rt, kind, kivo):
    """The viewer of the run, or None."""
    pipe = rt.ns + "quillane/pipe/Quillane.KIVO4"
    window = rt.ns + "quillane/win/Kivo"
    if kind == "deaf":
        program = rt.start_program("deaf viewer", [sys.executable, "-c", DEAF_VIEWER, pipe, window])
        check(program.wait_stdout("listening", 10), "the deaf viewer did not start:\n" + program.describe())
        return program
    if kind == "stopped":
        check(os.access(kivo, os.X_OK), "Kivo is not built: " + kivo)
        program = rt.start_program("Kivo", [kivo])
        check(wait_until(lambda: pipe in abstract_names() and window in abstract_names(), 20),
              "Kivo did not start:\n" + program.describe())
        return program
    return None


# A bare real-time answerer of the same ports: the floor under Kestrova's figures.
ECHO = r"""
import os, select, sys
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
except OSError:
    pass
lines, frames = (os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK) for path in sys.argv[1:3])
poller = select.poll()
poller.register(lines, select.POLLIN)
poller.register(frames, select.POLLIN)
escaped = False
print("open", flush=True)
while True:
    for fd, _ in poller.poll():
        data = os.read(fd, 4096)
        if fd != frames:
            continue
        for byte in data:
            if escaped:
                escaped = False
            elif byte == 0x10:
                escaped = True
            elif byte == 0x03:
                os.write(frames, b"\x06")
"""


def start_echo(rt):
    """The bare answerer on COM1 and COM2 (their slave ends, as the ports file names them)."""
    with open(rt.path("ports.cfg"), encoding="utf-8") as f:
        paths = dict(line.strip().split("=", 1) for line in f if line.startswith("COM"))
    program = rt.start_program("echo", [sys.executable, "-c", ECHO, paths["COM1"], paths["COM2"]])
    check(program.wait_stdout("open", 10), "the echo did not start:\n" + program.describe())
    return program


def real_time():
    """Runs the calling thread with real-time priority where the process may; True when it does."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))
        return True
    except (OSError, AttributeError):
        return False


def measure(rt, frames, ack_timeout, times):
    """ETX->ACK delays in ms, sorted, and the number of frames that got no ACK in time. times
    gets (before the write, after it, ACK read or None) of each frame on CLOCK_MONOTONIC."""
    port = rt.ports[2]
    delays, missing = [], 0
    pause = random.Random(1)
    for _ in range(frames):
        while select.select([port], [], [], 0)[0]:
            os.read(port, 64)  # a late answer to the frame before is no answer to this one
        writing = time.monotonic()
        rt.feed(2, DOOR_FRAME)
        sent = time.monotonic()
        ack = rt.read_port(2, 1, timeout=ack_timeout)
        answered = time.monotonic() if ack == b"\x06" else None
        times.append((writing, sent, answered))
        if answered is not None:
            delays.append((answered - sent) * 1000)
        else:
            missing += 1
            delays.append(ack_timeout * 1000)
        # The bus's pause before its next frame varies, as a real bus's does: with a fixed one
        # the frames would keep one phase to Kestrova's looks at the port, and the figures would
        # depend on where that phase happened to settle.
        time.sleep(0.004 + pause.random() * 0.001)
    return sorted(delays), missing


def main():
    build = os.path.join(HERE, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("--viewer", choices=("none", "stopped", "deaf"), default="none")
    parser.add_argument("--busy", type=int, default=0, help="CPU-bound neighbours (stress-ng --cpu N)")
    parser.add_argument("--echo", action="store_true", help="measure a bare real-time echo in place of Kestrova")
    parser.add_argument("--times", help="write each frame's times (CLOCK_MONOTONIC, JSON) to this file")
    parser.add_argument("--ack-timeout", type=float, default=2.0, help="seconds before a frame counts as unanswered")
    parser.add_argument("kestrova", nargs="?", default=os.path.join(build, "server", "app", "Kestrova"))
    parser.add_argument("sorvane", nargs="?", default=os.path.join(build, "standins", "sorvane", "sorvane"))
    parser.add_argument("kivo", nargs="?", default=os.path.join(build, "traceview", "app", "Kivo"))
    args = parser.parse_args()
    load_before = os.getloadavg()
    with Runtime(args.kestrova, args.sorvane) as rt:
        viewer = start_viewer(rt, args.viewer, args.kivo)
        rt.start_sorvane()
        rt.serial_port(1)
        rt.serial_port(2)
        rt.write_config(fire_config(rt, [("Line", 1, ""), ("Door", 2, "Protocol=1\n")]))
        if args.echo:
            kestrova = None
            start_echo(rt)
        else:
            # The log is drawn, not mirrored: reading 1,000 mirrored lines a second here would
            # delay the measurement itself.
            kestrova = rt.start_kestrova(extra_env={"KESTROVA_LOG_MIRROR": ""})
            rt.wait_active(kestrova)
        if args.busy:
            stress = shutil.which("stress-ng")
            check(stress is not None, "stress-ng is not installed")
            rt.start_program("stress-ng", [stress, "--cpu", str(args.busy), "--quiet"])
        loader = subprocess.Popen([sys.executable, "-c", LOADER, str(rt.ports[1])], pass_fds=(rt.ports[1],),
                                  stdin=subprocess.DEVNULL)
        stopped = False
        try:
            time.sleep(1.0)  # Kestrova has asked the viewer for its mask; the load runs
            if args.viewer == "stopped":
                os.kill(viewer.pid, signal.SIGSTOP)
                stopped = True
            real = real_time()
            started = time.monotonic()
            times = []
            delays, missing = measure(rt, args.frames, args.ack_timeout, times)
            took = time.monotonic() - started
            load_after = os.getloadavg()
        finally:
            loader.kill()
            loader.wait()
            if stopped:
                os.kill(viewer.pid, signal.SIGCONT)
        if kestrova is not None:
            rt.stop_kestrova(kestrova, timeout=20)
    if args.times:
        with open(args.times, "w", encoding="utf-8") as f:
            json.dump(times, f)
    late = sum(1 for d in delays if d > 50)
    print("ETX->ACK %sover %d frames in %.0f s while %s takes 1,000 lines/s (viewer: %s, busy neighbours: %d):"
          % ("of the bare echo " if args.echo else "", len(delays), took, "the echo" if args.echo else "the log",
             args.viewer, args.busy))
    print("  median %.2f ms   p99 %.2f ms   p99.9 %.2f ms   max %.2f ms   above 50 ms: %d   unanswered in %.0f s: %d"
          % (statistics.median(delays), percentile(delays, 0.99), percentile(delays, 0.999), delays[-1], late,
             args.ack_timeout, missing))
    print("  load average %.1f before, %.1f after; measuring thread %s"
          % (load_before[0], load_after[0], "real-time" if real else "normal priority"))


if __name__ == "__main__":
    main()

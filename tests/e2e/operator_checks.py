#!/usr/bin/env python3
"""End-to-end scenarios of what an operator does around a gateway that is already running:
a trace viewer started late and killed while the lines flow; the gateway stopped while its
paging server hangs; a log mirror whose reader stops reading.

    operator_checks.py <scenario> <path of Kestrova> <path of sorvane>

$KIVO names the trace viewer. Exit code 0 passed, 1 failed, 77 skipped (a program not built).
"""

import os
import re
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "traceview", "e2e"))

from harness import Skip, check, run, wait_until  # noqa: E402
from faults import line_gateway, send_of, sends  # noqa: E402
from scenarios import BLACK, GREEN, RED, RED_BACKGROUND, cpu_seconds, mirrored  # noqa: E402
import kivo_scenarios  # noqa: E402


class Feeder:
    """Feeds numbered FIRE lines to COM1, one every 50 ms, until stopped."""

    def __init__(self, rt):
        self.rt, self.count, self._stop = rt, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.05):
            self.count += 1
            self.rt.feed(1, b"FIRE %d\r\n" % self.count)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.count


def kivo_after_kestrova(rt):
    """The viewer is started while the gateway runs with its port long open and asks for serial
    data (S): the bytes of the line source reach its log within a poll or two of the trace
    client. Killed while the lines flow, the viewer takes nothing with it: every line is paged
    exactly once and the gateway stays calm and ends in order."""
    kivo_scenarios.KIVO = os.environ.get("KIVO", "")
    if not os.access(kivo_scenarios.KIVO, os.X_OK):
        raise Skip("Kivo is not built: " + kivo_scenarios.KIVO)
    kestrova, _ = line_gateway(rt)
    feeder = Feeder(rt)
    try:
        time.sleep(0.5)  # the port is open and read before any viewer exists
        kivo = kivo_scenarios.start_kivo(rt, "S")
        # The trace client polls the viewer's mask every 10 s at most.
        check(wait_until(lambda: "FIRE" in rt.read("kivo.log"), 25, step=0.2),
              "no serial data reached a viewer started after the gateway:\n%r\n%s"
              % (rt.read("kivo.log"), kivo.describe()))
        check("[CR][LF]" in rt.read("kivo.log"), "line ends not shown as tokens:\n" + rt.read("kivo.log"))
        kivo.process.send_signal(signal.SIGKILL)
        kivo.wait_exit(5)
        time.sleep(1)
    finally:
        fed = feeder.stop()
    expected = [send_of("R", "Line FIRE %d" % n) for n in range(1, fed + 1)]
    check(wait_until(lambda: sends(rt) == expected, 15),
          "fed %d lines; missing %s, sent twice %s" % (
              fed, sorted(set(expected) - set(sends(rt)))[:5],
              sorted({s for s in sends(rt) if sends(rt).count(s) > 1})[:5]))
    check(kestrova.alive(), "Kestrova died with the viewer:\n" + kestrova.describe())
    before = cpu_seconds(kestrova.pid)
    time.sleep(2)
    spent = cpu_seconds(kestrova.pid) - before
    check(spent < 0.5, "Kestrova spent %.2f s of CPU in 2 s of idling after the viewer died" % spent)
    rt.stop_kestrova(kestrova)


def sigterm_with_hung_server(rt):
    """SIGTERM while the paging server hangs (SIGSTOP) with a packet and a text behind the send it
    holds: the gateway ends in order within its limit, and the log says of each text what became
    of it (the one the server holds may still be delivered, the other was not sent); none is left
    looking sent, none vanishes without a word."""
    kestrova, _ = line_gateway(rt, extra="\n[Message2]\nName=Door\nLeftTrigger=DOOR\nReceiver=D\nPackMessages=1\n")
    # The first periodic check, about a second after the start, goes before the server is
    # stopped: one that came after would be the command the server holds, and the packet
    # behind it would rightly end as not sent.
    rt.wait_active(kestrova, checks=2)
    rt.feed(1, b"DOOR 1\r\nFIRE 1\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 1")), "not paged: %s\n%s" % (rt.journal(), kestrova.describe()))
    os.kill(rt.sorvane_program.pid, signal.SIGSTOP)
    try:
        rt.feed(1, b"DOOR 2\r\nFIRE 2\r\n")  # FIRE 2 sends the packet first, which the server holds
        mirrored(kestrova, RED, "Message to D: DOOR 2")
        time.sleep(0.3)
        started = time.monotonic()
        rt.stop_kestrova(kestrova, timeout=20)
        ended = time.monotonic() - started
        check(ended < 15, "the end waited %.1f s" % ended)
    finally:
        os.kill(rt.sorvane_program.pid, signal.SIGCONT)
    # The packet the server holds may still be delivered by it; the text behind it was not sent.
    unanswered = RED_BACKGROUND + "\tERROR(8001011F): Sorvane has not answered in time; the message may still be delivered !"
    failed = RED_BACKGROUND + "\tERROR(80004004): The message could not be sent to Sorvane !"
    log = kestrova.stdout.texts()
    # The end waits 10 s for the server, about as long as it takes to say that it is silent.
    tail = [line for line in log[log.index(GREEN + "\tDOOR 2"):] if "has not answered for" not in line]
    expected = [GREEN + "\tDOOR 2", GREEN + "\tFIRE 2", RED + "\tMessage to D: DOOR 2", unanswered,
                RED + "\tMessage to R: Line FIRE 2", failed]
    check(tail == expected, "log after the server hung:\n%s\nexpected:\n%s\nend after SIGTERM: %.1f s; journal: %s"
          % ("\n".join(tail), "\n".join(expected), ended, rt.journal()))


def mirror_reader_stalls(rt):
    """The reader of the log mirror (stdout) stops reading, as a paused pager does: the gateway
    goes on paging every line and ends in order on SIGTERM; the reader, once it reads again,
    finds a line saying how many lines it missed and the lines after the gap."""
    reader, writer = os.pipe()
    try:
        kestrova, _ = line_gateway(rt, stdout=writer)
        total = 3000  # about 100 KiB of log per 1,000 lines, far beyond what a pipe holds
        data = b"".join(b"FIRE %d %s\r\n" % (n, b"x" * 60) for n in range(1, total + 1))

        def feed():  # on a thread of its own: a gateway that stops reading would hold it
            for offset in range(0, len(data), 4096):
                rt.feed(1, data[offset:offset + 4096])
                time.sleep(0.005)

        threading.Thread(target=feed, daemon=True).start()
        check(wait_until(lambda: len(sends(rt)) >= total, 30),
              "%d of %d lines paged while the mirror's reader does not read" % (len(sends(rt)), total))
        check(sends(rt) == [send_of("R", "Line FIRE %d %s" % (n, "x" * 60)) for n in range(1, total + 1)],
              "pages lost, doubled or out of order")
        os.set_blocking(reader, False)
        mirrored = b""
        for _ in range(50):  # the reader takes what waits while the log goes on
            try:
                mirrored += os.read(reader, 1 << 20)
            except BlockingIOError:
                pass
            rt.feed(1, b"DOOR\r\n")
            time.sleep(0.02)
        started = time.monotonic()
        kestrova.process.send_signal(signal.SIGTERM)
        code = kestrova.wait_exit(10)
        check(code == 0, "Kestrova ended with %s after SIGTERM (%.1f s)" % (code, time.monotonic() - started))
        while True:
            try:
                piece = os.read(reader, 1 << 20)
            except BlockingIOError:
                break
            if not piece:
                break
            mirrored += piece
    finally:
        os.close(reader)
    lines = mirrored.decode("utf-8").split("\n")
    notes = [i for i, line in enumerate(lines) if line.startswith(BLACK + "\t[log mirror: ")]
    check(len(notes) == 1 and lines[notes[0]].endswith(" lines dropped, its reader did not keep up]"),
          "no single note of the dropped lines: %s" % [lines[i] for i in notes])
    check(re.fullmatch(r"%s\tFIRE \d+ x{60}|%s\tDOOR" % (GREEN, BLACK), lines[notes[0] + 1]),
          "after the note: %r" % lines[notes[0] + 1:notes[0] + 3])
    check(BLACK + "\tDOOR" in lines, "the lines after the gap did not reach the reader")


SCENARIOS = {f.__name__: f for f in (kivo_after_kestrova, sigterm_with_hung_server, mirror_reader_stalls)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

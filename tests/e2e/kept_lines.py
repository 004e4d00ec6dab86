#!/usr/bin/env python3
"""End-to-end scenarios of peers that cannot wait and peers that are not there: a serial device
that sends while the paging server is stopped (it has no flow control: what the gateway does not
read is lost in the terminal's buffers), an output FIFO whose reader is down when the gateway
starts, and a trace viewer that reads a burst of trace.

    kept_lines.py <scenario> <path of Kestrova> <path of sorvane>

The trace scenario needs TRACE_BURST (tests/e2e/helpers/trace_burst). Exit code 0 passed, 1
failed, 77 skipped.
"""

import os
import signal
import sys
import time

from harness import Skip, check, run, wait_until, wait_while_progressing
from faults import fire_config, send_of, sends
from scenarios import RED, mirrored
from stalled_peers import stop_process

# SIGTERM must end the program within this, whatever its peers do.
SIGTERM_LIMIT = 15
NOTHING_IS_LOST = "(nothing is lost)"


def stop_in_time(rt, kestrova):
    """SIGTERM: exit code 0 within 15 s."""
    started = time.monotonic()
    rt.stop_kestrova(kestrova, timeout=SIGTERM_LIMIT + 5)
    took = time.monotonic() - started
    print("SIGTERM to exit: %.1f s" % took)
    check(took < SIGTERM_LIMIT, "the end took %.1f s" % took)


def red_lines(kestrova):
    return [line[len(RED) + 1:] for line in kestrova.stdout.texts() if line.startswith(RED + "\t")]


def joined_red(kestrova):
    """The red lines joined: a line wider than the log goes on in the next one."""
    return "".join(red_lines(kestrova))


# ---- a serial device that cannot wait ------------------------------------------------------------

class Device:
    """An alarm printer on a pseudo-terminal: it sends numbered lines at a steady rate and never
    waits (a UART without flow control), so a line the terminal does not take at once is lost."""

    def __init__(self, rt, com, rate):
        self.master = rt.ports[com]
        os.set_blocking(self.master, False)
        self.rate = rate
        self.sent = 0
        self.lost = []  # numbers of the lines the port did not take whole

    def line(self, n):
        return b"FIRE %d\r\n" % n

    def send_for(self, total):
        started = time.monotonic()
        while self.sent < total:
            due = min(total, int((time.monotonic() - started) * self.rate) + 1)
            while self.sent < due:
                self.sent += 1
                data = self.line(self.sent)
                try:
                    taken = os.write(self.master, data)
                except BlockingIOError:
                    taken = 0
                if taken != len(data):
                    self.lost.append(self.sent)
                    if taken:  # the rest of a cut line would run into the next one
                        self.lost.append(-1)
            time.sleep(0.01)


def serial_kept_while_paging_stops(rt):
    """The paging server is stopped (SIGSTOP) while a serial device sends 9,000 lines at 350 a
    second without waiting: the gateway reads its port all the time, far beyond the share of
    lines that may wait for the paging server, so the terminal never fills; once the server goes
    on, every line is paged exactly once and in order, and the log never tells of this source
    that nothing is lost. SIGTERM then ends the program within 15 s."""
    total, rate = 9000, 350
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(fire_config(rt, [("Line", 1, "")], "ShowSentMessages=0\n"))
    kestrova = rt.start_kestrova()
    # The first periodic check, about a second after the start, goes before the server is
    # stopped, so that the server holds a send, not the check.
    rt.wait_active(kestrova, checks=2)
    device = Device(rt, 1, rate)
    sorvane = rt.sorvane_program.pid
    stop_process(sorvane)
    try:
        device.send_for(total)
        print("%d lines sent in %.1f s while the paging server was stopped; %d not taken by the port"
              % (device.sent, total / rate, len(device.lost)))
    finally:
        os.kill(sorvane, signal.SIGCONT)
    check(not device.lost, "the port did not take %d of %d lines (the first: %s):\n%s"
          % (len(device.lost), total, device.lost[:5], "\n".join(red_lines(kestrova))))
    prefix = "[send(*|R|Line FIRE "

    def paged():
        return [j[len(prefix):].split("|", 1)[0] for j in sends(rt) if j.startswith(prefix)]
    wait_while_progressing(lambda: len(paged()) >= total, lambda: len(paged()), stall=20, step=0.5)
    numbers = [int(text) for text in paged() if text.isdigit()]
    check(numbers == list(range(1, total + 1)), "%d of %d lines paged (missing %s, garbled %s)"
          % (len(numbers), total, sorted(set(range(1, total + 1)) - set(numbers))[:10],
             [text for text in paged() if not text.isdigit()][:5]))
    said = [line for line in red_lines(kestrova) if NOTHING_IS_LOST in line]
    check(not said, "the log says of a serial source that nothing is lost: %s" % said)
    stop_in_time(rt, kestrova)


# ---- an output FIFO whose reader is down at the start ----------------------------------------------

class FifoReader:
    """A log shipper or print spooler on a FIFO: not there at first, reads all it gets once there."""

    def __init__(self, path):
        self.path, self.fd, self.got = path, None, b""

    def start(self):
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)

    def read(self):
        try:
            while True:
                data = os.read(self.fd, 65536)
                if not data:
                    break
                self.got += data
        except BlockingIOError:
            pass
        return self.got

    def close(self):
        if self.fd is not None:
            os.close(self.fd)


def fifo_output_without_reader(rt):
    """A raw copy to a file output and a printer port (LPT1), each on a FIFO whose reader is down
    when the gateway starts: the activation goes on (no box, AutoActivate stays) and says once in
    red of each that no program reads it; the alarms of both sources are paged. Once the readers
    come, the copies reach them, and the log says once for each how many bytes were dropped
    meanwhile, which is what the reader did not get. SIGTERM then ends the program within 15 s."""
    copy, printer = rt.path("copy.fifo"), rt.path("printer.fifo")
    os.mkfifo(copy)
    os.mkfifo(printer)
    with open(rt.path("ports.cfg"), "a") as f:
        f.write("LPT1=%s\n" % printer)
    rt.start_sorvane()
    rt.serial_port(1)
    rt.serial_port(2)
    described = {1: "Copy=File %s%s" % (copy[:30], "..." if len(copy) > 30 else ""), 2: "Printer=Port LPT1:"}
    rt.write_config(fire_config(rt, [("Line", 1, "OutId=1\n"), ("Panel", 2, "OutId=2\n")]) + """
[OutDest1]
Name=Copy
Id=1
Dest=2
FileMode=0
File=%s

[OutDest2]
Name=Printer
Id=2
Dest=1
Port=9
FileMode=0
""" % copy)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    def no_reader(com):
        return ('Message destination "%s": no program reads from its FIFO. What it should get is dropped until '
                'one does; Kestrova looks again at most once a second while bytes come.' % described[com])
    check(wait_until(lambda: all(no_reader(com) in joined_red(kestrova) for com in (1, 2)), 10),
          "no red line for the outputs without a reader:\n" + kestrova.describe())
    check("could not be opened" not in kestrova.stderr.text(), "a message box:\n" + kestrova.describe())
    check("AutoActivate=0" not in rt.read("Kestrova.cfg"), "the activation was taken for failed:\n" + rt.read("Kestrova.cfg"))
    fed = {1: b"", 2: b""}
    names = {1: "Line", 2: "Panel"}

    def feed(com, n):
        line = b"FIRE %d\r\n" % n
        rt.feed(com, line)
        fed[com] += line
        check(rt.wait_journal(send_of("R", "%s FIRE %d" % (names[com], n))),
              "FIRE %d of %s not paged:\n%s" % (n, names[com], kestrova.describe()))
    for com in (1, 2):
        feed(com, 1)
    readers = {1: FifoReader(copy), 2: FifoReader(printer)}
    try:
        for reader in readers.values():
            reader.start()
        # The outputs look for a reader at most once a second, as bytes come.
        n = 2
        while not all(reader.read() for reader in readers.values()) and n < 40:
            for com in (1, 2):
                feed(com, n)
            n += 1
            time.sleep(0.3)
        for com in (1, 2):
            feed(com, n)
        for com, reader in readers.items():
            check(wait_until(lambda: fed[com].endswith(reader.read()) and reader.got.endswith(b"FIRE %d\r\n" % n), 5),
                  "%s: the reader got %r of %r" % (described[com], reader.got, fed[com]))
            dropped = len(fed[com]) - len(reader.got)
            back = 'Message destination "%s" has a reader again: %d bytes were dropped while it had none.' % (
                described[com], dropped)
            check(wait_until(lambda: back in joined_red(kestrova), 5),
                  "no count of what was dropped (%d bytes):\n%s" % (dropped, kestrova.describe()))
            red = joined_red(kestrova)
            check(red.count(no_reader(com)) == 1 and red.count(back) == 1, "not said once:\n" + kestrova.describe())
            print("%s: %d bytes dropped while it had no reader, %d written since" % (described[com], dropped, len(reader.got)))
    finally:
        for reader in readers.values():
            reader.close()
    stop_in_time(rt, kestrova)


SCENARIOS = {f.__name__: f for f in (serial_kept_while_paging_stops, fifo_output_without_reader)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

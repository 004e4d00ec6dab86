#!/usr/bin/env python3
"""End-to-end scenarios of peers that cannot wait and peers that are not there: a serial device
that sends while the paging server is stopped (it has no flow control: what the gateway does not
read is lost in the terminal's buffers), an output FIFO whose reader is down when the gateway
starts, and a trace viewer that reads a burst of trace.

    kept_lines.py <scenario> <path of Kestrova> <path of sorvane>

The trace scenario needs TRACE_BURST (tests/e2e/helpers/trace_burst) and KIVO. Exit code 0
passed, 1 failed, 77 skipped.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "traceview", "e2e"))

from harness import Skip, abstract_names, check, run, wait_until, wait_while_progressing  # noqa: E402
from faults import fire_config, send_of, sends  # noqa: E402
from scenarios import RED  # noqa: E402
from stalled_peers import stop_process  # noqa: E402
import kivo_scenarios  # noqa: E402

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


# ---- a burst of trace to a viewer that reads --------------------------------------------------------

class TraceReader:
    """A trace viewer that reads at once: it holds the trace pipe, answers every mask query with
    its mask, and keeps every other message of each connection in the order it came."""

    def __init__(self, rt, mask):
        self.mask = mask
        self.connections = []  # one list of messages per client
        self.sockets = []
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind("\0" + rt.ns + "quillane/pipe/Quillane.KIVO4")
        self.listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            messages = []
            with self.lock:
                self.connections.append(messages)
                self.sockets.append(connection)
            threading.Thread(target=self._serve, args=(connection, messages), daemon=True).start()

    def _serve(self, connection, messages):
        with connection:
            while True:
                try:
                    message = connection.recv(40000)
                except OSError:
                    return
                if not message:
                    return
                if message == b"\x02":
                    connection.send(struct.pack("<II", self.mask, 480))
                else:
                    with self.lock:
                        messages.append(message)

    def clients(self):
        with self.lock:
            return [list(messages) for messages in self.connections]

    def close(self):
        """Gives the pipe's name up: the listener (which the thread blocked in accept holds until
        woken) and every connection, which carry the name too."""
        with self.lock:
            sockets = [self.listener] + self.sockets
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.listener.close()


def received_bytes(messages):
    """The data bytes of a client's received-byte records, in order."""
    return bytes(m[1] for m in messages if len(m) == 2 and m[0] == 7)


def joined_texts(messages):
    """A client's texts as the viewer joins them: a piece whose text with its NUL holds 30000
    bytes or more goes on in the next."""
    texts, joining = [], b""
    for m in messages:
        if m[0] != 4:
            continue
        piece = m[1:].split(b"\0", 1)[0]
        joining += piece
        if len(piece) + 1 < 30000:
            texts.append(joining.decode("cp1252"))
            joining = b""
    return texts


def trace_burst_to_reader(rt):
    """A viewer that reads gets every record of a burst, whole: a test reader gets the 8,192
    bytes of a serial burst that Kestrova reads at once, traced by Kestrova (serial data in
    detail) and by its serial library's line monitor; Kivo gets, from a program that traces
    through the same client, 1,000 records at once and a text of 59,999 characters behind them,
    and no marker line, as nothing is dropped. SIGTERM then ends Kestrova within 15 s."""
    helper = os.environ.get("TRACE_BURST", "")
    if not os.access(helper, os.X_OK):
        raise Skip("helpers/trace_burst is not built: %r" % helper)
    kivo_scenarios.KIVO = os.environ.get("KIVO", "")
    if not os.access(kivo_scenarios.KIVO, os.X_OK):
        raise Skip("Kivo is not built: %r" % kivo_scenarios.KIVO)
    reader = TraceReader(rt, 0x800001)
    try:
        rt.start_sorvane()
        rt.serial_port(1)
        rt.write_config(fire_config(rt, [("Line", 1, "")]))
        kestrova = rt.start_kestrova()
        rt.wait_active(kestrova)

        # The clients ask for the mask without waiting and take the answer at a later trace:
        # a probe line is sent until both trace the bytes they read.
        def both_trace():
            rt.feed(1, b"probe\r\n")
            time.sleep(0.2)
            return len([c for c in reader.clients() if b"probe\r\n" in received_bytes(c)]) >= 2
        check(wait_until(both_trace, 25, step=0.3), "the trace clients never traced the port:\n%s\n%s"
              % ([len(c) for c in reader.clients()], kestrova.describe()))
        burst = b"".join(b"status %05d ok\r\n" % n for n in range(600))[:8192]
        rt.feed(1, burst)
        tracing = [i for i, c in enumerate(reader.clients()) if b"probe\r\n" in received_bytes(c)]

        def burst_whole():
            clients = reader.clients()
            return all(burst in received_bytes(clients[i]) for i in tracing)
        # The serial library's line monitor moves 100 bytes to the trace at each call of the port,
        # so its copy of the burst trails the port's by a few seconds.
        wait_while_progressing(burst_whole, lambda: sum(len(c) for c in reader.clients()), stall=5)
        for i in tracing:
            got = received_bytes(reader.clients()[i])
            tail = got[got.find(b"status 00000"):]
            check(burst in got, "client %d: the serial burst of 8,192 bytes came as %d bytes" % (i, len(tail)))
            check(not any(t.startswith("*** trace: ") for t in joined_texts(reader.clients()[i])),
                  "Kestrova's clients dropped trace")
        print("the serial burst of 8,192 bytes reached the reader whole from %d clients" % len(tracing))
    finally:
        reader.close()

    pipe = rt.ns + "quillane/pipe/Quillane.KIVO4"
    check(wait_until(lambda: pipe not in abstract_names(), 5), "the test reader still holds the pipe")
    kivo = kivo_scenarios.start_kivo(rt)
    result = subprocess.run([helper, "1000", "59999"], env=rt.env, capture_output=True, timeout=30)
    check(result.returncode == 0, "trace_burst failed (%d): %s" % (result.returncode, result.stderr))
    text = "".join(chr(ord("a") + i % 26) for i in range(59998))
    stamp = r"\d\d:\d\d:\d\d\.\d\d\d "
    expected = ["record %d of 1000" % n for n in range(1, 1001)] + [text]

    def logged():
        return [line[13:] for line in kivo_scenarios.log_lines(rt) if re.match(stamp, line)]
    wait_while_progressing(lambda: logged()[-1:] == [text], lambda: len(logged()), stall=5)
    got = logged()
    check(got == expected, "Kivo logged %d of 1,000 records, the long text %s, markers %s" % (
        len([t for t in got if t.startswith("record ")]),
        "whole" if text in got else "as %s" % [len(t) for t in got if t.startswith("abc")],
        [t for t in got if t.startswith("*** trace: ")]))
    print("1,000 records and a text of 59,999 characters reached Kivo whole")
    stop_in_time(rt, kestrova)
    kivo_scenarios.stop_kivo(rt, kivo)


SCENARIOS = {f.__name__: f for f in (serial_kept_while_paging_stops, fifo_output_without_reader,
                                     trace_burst_to_reader)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

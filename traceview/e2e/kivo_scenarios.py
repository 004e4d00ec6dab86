#!/usr/bin/env python3
"""End-to-end scenarios of the trace viewer Kivo: the real program on the offscreen platform,
receiving trace from a running Kestrova over the trace pipe and from another process by window
messages, each in the private folder and namespace of the Kestrova harness.

    kivo_scenarios.py <scenario> <path of Kestrova> <path of sorvane> <path of Kivo>

Exit code 0 passed, 1 failed, 77 skipped (a program not built).
"""

import os
import re
import shutil
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import Failure, Program, Skip, abstract_names, check, run, wait_until  # noqa: E402
from scenarios import DOOR_FRAME, FIRE_LINE, FIRE_SEND, gateway_config  # noqa: E402

KIVO = None
WM_TRACECOMMAND = 0x464
WM_COPYDATA = 0x4A
STAMP = r"\d\d:\d\d:\d\d\.\d\d\d "


def data_folder(rt):
    # The program does not lie in a Quillane installation: its data folder is below the
    # program-files folder, which the harness points at its private folder.
    return os.path.join(rt.dir, "Quillane", "Data")


def start_kivo(rt, *args, settings="", env=None):
    if not os.access(KIVO, os.X_OK):
        raise Skip("Kivo is not built yet: " + KIVO)
    os.makedirs(data_folder(rt), exist_ok=True)
    with open(os.path.join(data_folder(rt), "Kivo.cfg"), "w", encoding="utf-8") as f:
        f.write("[Settings]\nLogFilePath=%s\n%s" % (rt.path("kivo.log"), settings))
    program = Program("Kivo " + " ".join(args), [KIVO, *args], env or rt.env)
    rt.programs.append(program)
    pipe = rt.ns + "quillane/pipe/Quillane.KIVO4"
    window = rt.ns + "quillane/win/Kivo"
    check(wait_until(lambda: {pipe, window} <= abstract_names() or not program.alive(), 10) and program.alive(),
          "Kivo did not start:\n" + program.describe())
    return program


def log_lines(rt):
    return rt.read("kivo.log").replace("\r\n", "\n").split("\n")


def wait_logged(rt, kivo, pattern, timeout=10):
    found = wait_until(lambda: any(re.fullmatch(pattern, line) for line in log_lines(rt)), timeout)
    check(found, "no line %r in Kivo's log:\n%s\n%s" % (pattern, rt.read("kivo.log"), kivo.describe()))


def query_pipe(rt):
    """The reply of the trace pipe to a query, as a client reads it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.settimeout(5)
        s.connect("\0" + rt.ns + "quillane/pipe/Quillane.KIVO4")
        s.send(b"\x02")
        return s.recv(64)


def send_to_window(rt, message, wparam=0, lparam=0, payload=b""):
    """One window message to the window titled Kivo, as another program sends it; its result."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.settimeout(5)
        s.connect("\0" + rt.ns + "quillane/win/Kivo")
        s.send(struct.pack("<IQq", message, wparam, lparam) + payload)
        return struct.unpack("<q", s.recv(8))[0]


def stop_kivo(rt, kivo):
    """SIGTERM: the window closes without asking (logging is on) and leaves the exit dump."""
    kivo.process.send_signal(signal.SIGTERM)
    code = kivo.wait_exit(10)
    check(code == 0, "Kivo ended with %s after SIGTERM:\n%s" % (code, kivo.describe()))
    for marker in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
        check(marker not in kivo.stderr.text(), "sanitizer report:\n" + kivo.describe())
    with open(os.path.join(data_folder(rt), "log", "KIVO.TXT"), encoding="utf-8") as f:
        return f.read().replace("\r\n", "\n").split("\n")


# ---- scenarios ----

def kivo_traces_kestrova(rt):
    """Kivo, started with the two protocol channels (TU), gives Kestrova that mask at its first
    poll; the Siedle intercom's frame that Kestrova reads from its serial source reaches Kivo's
    document as Kestrova's protocol trace, stamped and in the daily-free log file; the alarm line
    on the other source is not traced (serial data is off); SIGTERM leaves the exit dump with the
    same lines and stores the window rectangle."""
    kivo = start_kivo(rt, "TU")
    reply = query_pipe(rt)
    check(reply == struct.pack("<II", 0x4 | 0x8, 480), "query reply %r" % reply)
    rt.start_sorvane()
    gateway_config(rt)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    rt.feed(1, FIRE_LINE)
    check(rt.wait_journal(FIRE_SEND), "no send in the journal: %s" % rt.journal())
    # Kestrova asks the viewer for its mask without waiting for the answer, and takes the answer
    # at its next trace: a frame read at once after the question is not traced yet. The bus sends
    # a frame a second until one is.
    state = STAMP + r" Siedle\(1\)"  # protocol state, a line of its own
    for _ in range(15):
        rt.feed(2, DOOR_FRAME)
        check(rt.read_port(2, 1, timeout=2) == b"\x06", "no acknowledgement:\n" + kestrova.describe())
        if wait_until(lambda: any(re.fullmatch(state, line) for line in log_lines(rt)), 1):
            break
    wait_logged(rt, kivo, state)
    wait_logged(rt, kivo, STAMP + r" Siedle\(1\)RX\(01\) Siedle\(2\)RX\(4A\).*")  # protocol user: the address byte
    lines = log_lines(rt)
    check(re.fullmatch(r"<TRACEDATE:\d\d\.\d\d\.\d{4}>", lines[0]), "no date line first: %r" % lines[:3])
    check("fire 12" not in rt.read("kivo.log"), "serial data traced although off:\n" + rt.read("kivo.log"))
    rt.stop_kestrova(kestrova)

    dump = stop_kivo(rt, kivo)
    check(any(re.fullmatch(STAMP + r" Siedle\(1\)RX\(01\).*", line) for line in dump), "exit dump: %r" % dump)
    with open(os.path.join(data_folder(rt), "Kivo.cfg"), encoding="utf-8") as f:
        stored = f.read()
    check("WindowR=" in stored, "the window rectangle is stored at exit:\n" + stored)


def kivo_window_messages(rt):
    """Another process traces by window messages to the window titled Kivo: the query answers
    the mask, a channel and a text block are shown in the ISDN colour, a text by address is
    ignored, an empty block is an empty text; then the pipe still works for a raw client."""
    kivo = start_kivo(rt, settings="State=96\n")
    check(send_to_window(rt, WM_TRACECOMMAND, 2) == 96, "window query")
    check(send_to_window(rt, WM_TRACECOMMAND, 9, 0x20) == 0, "channel")
    check(send_to_window(rt, WM_COPYDATA, 0, 4, b"CAPI: CONNECT_IND PLCI 0101\n\0") == 1, "text block")
    check(send_to_window(rt, WM_TRACECOMMAND, 4, 0x10000) == 0, "text by address")
    check(send_to_window(rt, WM_COPYDATA, 0, 4, b"") == 1, "empty block")
    check(send_to_window(rt, WM_COPYDATA, 0, 99, b"x\0") == 0, "unknown kind")
    wait_logged(rt, kivo, STAMP + "CAPI: CONNECT_IND PLCI 0101")
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.connect("\0" + rt.ns + "quillane/pipe/Quillane.KIVO4")
        s.send(b"plain text without a command byte\n")
        s.send(b"\x0bxxxx\x01\x02\x7f")  # a received block whose length exceeds what is present
    wait_logged(rt, kivo, STAMP + "plain text without a command byte")
    wait_logged(rt, kivo, STAMP + r"\[SOH\]\[STX\]\x7f")
    dump = stop_kivo(rt, kivo)
    check(any(line.endswith("CAPI: CONNECT_IND PLCI 0101") for line in dump), "exit dump: %r" % dump)


def start_x_server(rt):
    """An X server of the scenario's own (Xvfb on a free display); the environment for a program
    that shows its windows there."""
    if not shutil.which("Xvfb"):
        raise Skip("Xvfb is not installed (apt-get install xvfb)")
    xvfb = rt.start_program("Xvfb", ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"])
    check(wait_until(lambda: xvfb.stdout.texts() or not xvfb.alive(), 20) and xvfb.alive(),
          "Xvfb did not start:\n" + xvfb.describe())
    env = dict(rt.env, DISPLAY=":" + xvfb.stdout.texts()[0].strip(), QT_QPA_PLATFORM="xcb")
    return env


def seconds_of_day(stamp):
    hours, minutes, seconds = stamp.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def kivo_save_failed_keeps_reading(rt):
    """Under a real X server, Kivo's save trigger fires while its temporary folder is gone: every
    save fails and Kivo shows its message box, which nobody answers. Meanwhile a client sends
    1,430 lines as fast as the pipe takes them (every 100th with the trigger): every line reaches
    the log, once and in order, and none is stamped more than MARGIN seconds after it was sent.
    A box that held the pipe reader stopped the client here for as long as it stayed open."""
    env = start_x_server(rt)
    env["TMPDIR"] = rt.path("gone")  # saves on trigger cannot be written
    kivo = start_kivo(rt, settings="SaveTriggerText=DUMP\n", env=env)
    count, margin = 1430, 10.0
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as client:
        client.connect("\0" + rt.ns + "quillane/pipe/Quillane.KIVO4")
        deadline = time.monotonic() + 60
        for n in range(count):
            now = time.time()
            stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % int(now % 1 * 1000)
            text = "line %04d sent %s%s\n" % (n, stamp, " DUMP" if n % 100 == 50 else "")
            client.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                client.send(b"\x04" + text.encode() + b"\x00")
            except socket.timeout:
                raise Failure("Kivo stopped reading the pipe after %d of %d lines:\n%s" % (n, count, kivo.describe()))
    pattern = re.compile(r"(\d\d:\d\d:\d\d\.\d\d\d) line (\d{4}) sent (\d\d:\d\d:\d\d\.\d\d\d)")

    def logged():
        return [m for m in (pattern.match(line) for line in log_lines(rt)) if m]

    check(wait_until(lambda: len(logged()) >= count, 30), "%d of %d lines logged:\n%s" % (
        len(logged()), count, kivo.describe()))
    lines = logged()
    check([int(m.group(2)) for m in lines] == list(range(count)), "lines lost, repeated or out of order")
    late = max((seconds_of_day(m.group(1)) - seconds_of_day(m.group(3))) % 86400 for m in lines)
    check(late <= margin, "a line was shown %.1f s after it was sent" % late)
    check(any("Trace not saved to: " + rt.path("gone") in line for line in log_lines(rt)),
          "no note of the failed save:\n" + rt.read("kivo.log")[-2000:])
    check(kivo.alive(), "Kivo ended:\n" + kivo.describe())
    print("%d lines, the latest shown %.3f s after it was sent" % (count, late))
    stop_kivo(rt, kivo)


def kivo_long_lines_logged_whole(rt):
    """Log To File on and the view 80 columns wide: a trace client sends lines of 67 characters
    (the width after the stamp), 68, 134 and 300, and one of 150 in two records that meet just
    before its wrap. The log file holds each line whole and once, after one stamp, in the order
    sent; the view (the exit dump) shows the long ones in stamped lines of 80 columns."""
    kivo = start_kivo(rt)
    words = "POP3 RX(2): /var/spool/quillane/in/044015.txt: Feueralarm Halle 3 Melder 17 ausgeloest;"
    texts = [(words * 4)[:n] for n in (67, 68, 134, 300)] + [(words * 2)[::-1][:150]]
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as client:
        client.settimeout(5)
        client.connect("\0" + rt.ns + "quillane/pipe/Quillane.KIVO4")
        for text in texts[:-1]:
            client.send(b"\x04" + text.encode("cp1252") + b"\n\x00")
        client.send(b"\x04" + texts[-1][:60].encode("cp1252") + b"\x00")
        client.send(b"\x04" + texts[-1][60:].encode("cp1252") + b"\n\x00")
    wait_logged(rt, kivo, STAMP + re.escape(texts[-1]))
    logged = [line for line in log_lines(rt) if line and not line.startswith("<TRACEDATE:")]
    check(len(logged) == len(texts) and all(re.fullmatch(STAMP + re.escape(text), line)
                                            for line, text in zip(logged, texts)),
          "the log file does not hold the lines whole, once each:\n" + rt.read("kivo.log"))

    dump = stop_kivo(rt, kivo)
    check(all(len(line) <= 80 for line in dump), "a line of the view is wider than 80 columns: %r" % dump)
    for text in texts[2:]:
        check(any(re.fullmatch(STAMP + re.escape(text[67:134]), line) for line in dump),
              "the view shows no stamped continuation of %r:\n%s" % (text[:20], "\n".join(dump)))
    print("%d lines of %s characters logged whole" % (len(texts), "/".join(str(len(t)) for t in texts)))


SCENARIOS = {f.__name__: f for f in (kivo_traces_kestrova, kivo_window_messages, kivo_save_failed_keeps_reading,
                                     kivo_long_lines_logged_whole)}

if __name__ == "__main__":
    if len(sys.argv) != 5:
        print("usage: %s {%s} KESTROVA SORVANE KIVO" % (sys.argv[0], "|".join(sorted(SCENARIOS))))
        sys.exit(2)
    KIVO = sys.argv.pop()
    sys.exit(run(SCENARIOS, sys.argv))

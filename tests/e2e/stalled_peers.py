#!/usr/bin/env python3
"""End-to-end scenarios of peers that stall, which must never stall the gateway: a trace viewer
that accepts and never reads (on the trace pipe and on its window), a viewer that is stopped
(SIGSTOP) and goes on again, and a paging server that is stopped. Meanwhile Kestrova pages its
serial lines, acknowledges intercom frames, reports ISDN calls (through the CAPI test double,
when the control is built), says what it knows, and ends in order on SIGTERM.

    stalled_peers.py <scenario> <path of Kestrova> <path of sorvane>

The ISDN part needs REGSVR, QUANDEL_MODULE and CAPI_STANDIN in the environment (else it is left
out). Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

from harness import check, run, wait_until
from scenarios import DOOR_FRAME, GREEN, RED, RED_BACKGROUND, siedle_frame

# Serial data (every byte of every port, from the serial library and, with 0x800000, from the
# gateway too), protocol user (every intercom byte) and ISDN: a viewer with this mask gets a lot
# of trace.
TRACE_MASK = 0x01 | 0x08 | 0x20 | 0x800000
PIPE_MARKER = "*** trace: "
PIPE_MARKER_END = " data bytes dropped while the viewer did not read ***"
WINDOW_MARKER_END = " data bytes dropped while the viewer did not answer ***"

# A trace viewer in a process of its own: it holds the trace pipe and the window titled "Kivo",
# answers mask queries with the mask given and writes down what it receives, one line each
# ("pipe query", "pipe text ...", "win query", "win text ..."). "deaf": once it has answered the
# first query on the pipe and the first on its window, it accepts every connection and never
# reads from it again.
VIEWER = r"""
import select, socket, struct, sys, threading
ns, mask, record, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
out = open(record, "a", buffering=1, encoding="utf-8")
lock = threading.Lock()
answered = {"pipe": False, "win": False}
held = []

def note(text):
    with lock:
        out.write(text.replace("\n", "\\n") + "\n")

def serve_pipe(c):
    try:
        while not (mode == "deaf" and answered["pipe"]):
            m = c.recv(32000)
            if not m:
                return
            if m == b"\x02":
                note("pipe query")
                c.send(struct.pack("<II", mask, 480))
                answered["pipe"] = True
            elif m[0] == 4:
                note("pipe text " + m[1:].split(b"\0")[0].decode("cp1252"))
    except OSError:
        return
    held.append(c)

def serve_window(c):
    if mode == "deaf" and answered["win"]:
        held.append(c)
        return
    try:
        m = c.recv(65536)
        if len(m) >= 20:
            message, wparam = struct.unpack("<IQ", m[:12])
            result = 1
            if message == 0x464 and wparam == 2:
                note("win query")
                result = mask
                answered["win"] = True
            elif message == 0x4A:
                note("win text " + m[20:].split(b"\0")[0].decode("cp1252"))
            c.send(struct.pack("<q", result))
    except OSError:
        pass
    c.close()

def listener(name):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.bind("\0" + ns + name)
    s.listen(16)
    return s

pipe, window = listener("quillane/pipe/Quillane.KIVO4"), listener("quillane/win/Kivo")
print("listening", flush=True)
while True:
    for s in select.select([pipe, window], [], [])[0]:
        c, _ = s.accept()
        if s is pipe:
            threading.Thread(target=serve_pipe, args=(c,), daemon=True).start()
        else:
            serve_window(c)
"""

CONFIG = """[Settings]
AutoActivate=1
Language=1

[Message1]
Name=Fire
LeftTrigger=FIRE
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}

[Message2]
Name=Door
MidTrigger1=Feueralarm
Receiver=D

[Message3]
Name=Incoming call
MidTrigger1=-21
Receiver=C

[InSource1]
Name=Line
Source=1
Port=0
Baud=9600

[InSource2]
Name=Door
Source=1
Port=1
Baud=9600
Protocol=1
"""


def fire_send(n):
    return "[send(*|R|Line FIRE %d|||||)]" % n


# ---- the gateway and its peers ------------------------------------------------------------------

def isdn_tools():
    """REGSVR, QUANDEL_MODULE and CAPI_STANDIN, or None when one is missing."""
    paths = [os.environ.get(name, "") for name in ("REGSVR", "QUANDEL_MODULE", "CAPI_STANDIN")]
    return paths if all(os.path.exists(p) for p in paths) else None


def start_viewer(rt, mode):
    viewer = rt.start_program("viewer", [sys.executable, "-c", VIEWER, rt.ns, str(TRACE_MASK), rt.path("viewer.txt"), mode])
    check(viewer.wait_stdout("listening", 10), "the viewer did not start:\n" + viewer.describe())
    return viewer


def viewer_notes(rt):
    return rt.read("viewer.txt").splitlines()


def start_gateway(rt, isdn):
    """The paging server, COM1 (lines), COM2 (a Siedle bus) and Kestrova, with the ISDN control on
    the CAPI double when isdn holds the tools."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.serial_port(2)
    rt.write_config(CONFIG)
    env = {}
    if isdn:
        regsvr, module, capi = isdn
        result = subprocess.run([regsvr, module], env=rt.env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 0, "regsvr failed: %s" % result.stderr)
        env = {"QUANDEL_CAPI_LIB": capi, "CAPI_STANDIN_SCRIPT": rt.path("calls"),
               "CAPI_STANDIN_JOURNAL": rt.path("capi.journal")}
    kestrova = rt.start_kestrova(extra_env=env)
    rt.wait_active(kestrova)
    if isdn:
        check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in rt.read("capi.journal").splitlines()), 10),
              "the control did not listen:\n" + kestrova.describe())
    return kestrova


def place_call(rt, calling):
    rt.write("calls.new", "connect_ind 1 21 %s\n" % calling)
    os.rename(rt.path("calls.new"), rt.path("calls"))


def ack_delay(rt, frame=DOOR_FRAME):
    """Sends a door frame; the delay of its ACK in seconds (None without one within 5 s)."""
    rt.feed(2, frame)
    sent = time.monotonic()
    ack = rt.read_port(2, 1, timeout=5)
    return time.monotonic() - sent if ack == b"\x06" else None


def keeps_working(rt, kestrova, seconds, isdn, first_fire):
    """For the given time: every 0.2 s a door frame, acknowledged within 0.5 s (the bus repeats a
    frame after about 1 s); every 2 s a line FIRE n, paged within 5 s; every 5 s an ISDN call,
    reported within 5 s. Returns the next FIRE number."""
    n, call = first_fire, 0
    until = time.monotonic() + seconds
    next_fire = next_call = time.monotonic()
    slowest = 0.0
    while time.monotonic() < until:
        now = time.monotonic()
        if now >= next_fire:
            rt.feed(1, b"FIRE %d\r\n" % n)
            fed, line = now, fire_send(n)
            n += 1
            next_fire += 2
            check(rt.wait_journal(line, timeout=5), "%s not paged within 5 s (%.1f s into the stall):\n%s"
                  % (line, fed - (until - seconds), kestrova.describe()))
        if isdn and now >= next_call:
            call += 1
            caller = "0301%03d" % call
            place_call(rt, caller)
            check(rt.wait_journal("[send(*|C|%s-21|||||)]" % caller, timeout=5),
                  "the call from %s was not reported within 5 s:\n%s" % (caller, kestrova.describe()))
            next_call += 5
        delay = ack_delay(rt)
        check(delay is not None and delay < 0.5, "a door frame was acknowledged after %s s" % delay)
        slowest = max(slowest, delay)
        time.sleep(0.2)
    print("slowest ACK while the viewer stalled: %.1f ms" % (slowest * 1000))
    return n


def stop_in_time(rt, kestrova):
    """SIGTERM: exit code 0 within 15 s, however the peers behave."""
    started = time.monotonic()
    rt.stop_kestrova(kestrova, timeout=20)
    took = time.monotonic() - started
    print("SIGTERM to exit: %.1f s" % took)
    check(took < 15, "the end took %.1f s" % took)


# ---- a trace viewer that stalls -------------------------------------------------------------------

def viewer_never_reads(rt):
    """A viewer that answers the first query on the pipe and on its window, then accepts every
    connection and never reads: Kestrova traces what fits and drops the rest, and goes on paging
    lines, acknowledging frames and reporting calls over three of its mask polls (10 s apart);
    SIGTERM ends it within 15 s."""
    isdn = isdn_tools()
    start_viewer(rt, "deaf")
    kestrova = start_gateway(rt, isdn)
    check(wait_until(lambda: "pipe query" in viewer_notes(rt), 10), "Kestrova never asked the viewer:\n"
          + kestrova.describe())
    keeps_working(rt, kestrova, 25, isdn, 1)
    stop_in_time(rt, kestrova)


def viewer_returns(rt):
    """A viewer that is stopped (SIGSTOP) holds nothing: the trace waits for it in the clients'
    queues, and what does not fit there either (a serial burst of 512 KiB, traced byte by byte) is
    dropped. Once it goes on, it finds a line on the pipe saying how much it missed before the
    trace that follows, and, on its window, at most one such line (when the window's trace had to
    drop anything) before the ISDN trace that follows."""
    isdn = isdn_tools()
    viewer = start_viewer(rt, "record")
    kestrova = start_gateway(rt, isdn)
    # Both trace clients (the gateway's and its serial library's) have the mask: the viewer was
    # asked twice and intercom frames are traced; and the ISDN control has asked its window.
    def asked():
        check(ack_delay(rt) is not None, "no ACK before the viewer stopped")
        time.sleep(0.1)
        notes = viewer_notes(rt)
        return notes.count("pipe query") >= 2 and any("Siedle" in note for note in notes) and \
            (not isdn or "win query" in notes)
    check(wait_until(asked, 10), "the viewer was not asked:\n" + "\n".join(viewer_notes(rt)))
    os.kill(viewer.pid, signal.SIGSTOP)
    try:
        rt.feed(1, b"".join(b"status %06d ok\r\n" % n for n in range(32768)))
        n = keeps_working(rt, kestrova, 12, isdn, 1)
    finally:
        os.kill(viewer.pid, signal.SIGCONT)
    before = len(viewer_notes(rt))

    # The trace that comes now: another frame (its bytes are traced), a line, a call.
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        check(ack_delay(rt, siedle_frame(0x02, 0x4A, 0x05, bytes.fromhex("123456 654321 0402 00 01 01 000000")))
              is not None, "no ACK after the viewer came back")
        rt.feed(1, b"FIRE %d\r\n" % n)
        check(rt.wait_journal(fire_send(n)), "FIRE %d not paged" % n)
        n += 1
        if isdn:
            place_call(rt, "0309999")
            check(rt.wait_journal("[send(*|C|0309999-21|||||)]", count=1, timeout=5), "the call was not reported")
        notes = viewer_notes(rt)[before:]
        pipe = [i for i, note in enumerate(notes) if note.startswith("pipe text " + PIPE_MARKER)]
        window = [i for i, note in enumerate(notes) if note.startswith("win text " + PIPE_MARKER)]
        if pipe and any("Siedle" in note for note in notes[max(pipe) + 1:]) and \
                (not isdn or any(note.startswith("win text CAPI") for note in notes[(window or [-1])[0] + 1:])):
            break
        time.sleep(1)
    # A marker line from the gateway's client: the data bytes of the burst and the intercom lines
    # that came while its queue was full. On a busy machine the viewer, woken, may fall behind
    # once more and miss more: each such gap gets a marker of its own.
    notes = viewer_notes(rt)[before:]
    pipe = [note for note in notes if note.startswith("pipe text " + PIPE_MARKER)]
    counts = [re.search(r"(\d+) lines and (\d+) data bytes", note) for note in pipe]
    check(pipe and all(note.endswith(PIPE_MARKER_END + "\\n") for note in pipe) and all(counts) and
          any(int(c.group(1)) > 0 for c in counts) and any(int(c.group(2)) > 0 for c in counts),
          "a marker line of the lines and data bytes dropped expected on the pipe, found %s" % pipe)
    print("\n".join(pipe))
    after = notes[notes.index(pipe[-1]) + 1:]
    check(any(note.startswith("pipe text ") and "Siedle" in note for note in after),
          "no trace after the marker lines on the pipe:\n" + "\n".join(after[:40]))
    if isdn:
        # The window's trace drops only what its queue and the socket cannot hold: on a busy
        # machine fewer calls come while the viewer is stopped, and nothing may be missing.
        window = [note for note in notes if note.startswith("win text " + PIPE_MARKER)]
        check(len(window) <= 1 and all(note.endswith(WINDOW_MARKER_END + "\\n") for note in window),
              "at most one marker line on the window expected, found %s" % window)
        print(window[0] if window else "nothing missed on the window")
        after = notes[notes.index(window[0]) + 1:] if window else notes
        check(any(note.startswith("win text CAPI") for note in after),
              "no ISDN trace on the window after the viewer went on:\n" + "\n".join(after[:40]))
    rt.stop_kestrova(kestrova)


# ---- a paging server that stops ---------------------------------------------------------------------

SILENT = RED + "\tSorvane has not answered for 10 s: the messages wait for it."
ANSWERS = RED + "\tSorvane answers again."
UNANSWERED = RED_BACKGROUND + "\tERROR(8001011F): Sorvane has not answered in time; the message may still be delivered !"


def paging_server_pid(rt):
    """The process that holds the paging server's name now: the one started by the scenario, or
    one the gateway started on demand should that one have gone."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.connect("\0" + rt.class_socket())
        return struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]


def stop_process(pid):
    os.kill(pid, signal.SIGSTOP)
    check(wait_until(lambda: open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "T", 5),
          "process %d did not stop" % pid)


def logged_at(kestrova, line):
    """The times at which the log line came."""
    return [at for at, text in kestrova.stdout.lines if text == line]


def paging_server_stops(rt):
    """A stopped paging server is said once in red after 10 s without an answer, while frames
    are still acknowledged; the page it did not answer within the call time-out (60 s) is logged
    as possibly delivered, and once it goes on it runs that page (once) and the one behind it, and
    the log says once that it answers again. Stopped once more, it does not hold the end:
    SIGTERM ends the program within 15 s, and the page it holds is logged as possibly delivered."""
    kestrova = start_gateway(rt, None)
    # The first periodic check, about a second after the start, goes before the server is
    # stopped: one that came after would be the command the server holds, FIRE 1 would wait
    # behind it, and its minute would start only when the check's had passed.
    rt.wait_active(kestrova, checks=2)
    sorvane = paging_server_pid(rt)
    stop_process(sorvane)
    try:
        rt.feed(1, b"FIRE 1\r\n")
        stopped = time.monotonic()
        check(kestrova.wait_stdout(RED + "\tMessage to R: Line FIRE 1", 5), "FIRE 1 was not sent:\n" + kestrova.describe())
        rt.feed(1, b"FIRE 2\r\n")  # waits behind FIRE 1
        check(kestrova.wait_stdout(SILENT, 10 + 10), "no word of the silent server (journal %s):\n%s" % (rt.journal(), kestrova.describe()))
        said = logged_at(kestrova, SILENT)[0] - stopped
        print("the silent server was said after %.1f s" % said)
        check(said > 9.5, "said after %.1f s, before 10 s had passed" % said)
        delay = ack_delay(rt)
        check(delay is not None and delay < 0.5, "a door frame was acknowledged after %s s" % delay)
        check(kestrova.wait_stdout(UNANSWERED, 60 + 20 - (time.monotonic() - stopped)),
              "the page the server did not answer was not logged as possibly delivered (stopped server %d, "
              "the name's holder now %d, journal %s):\n%s"
              % (sorvane, paging_server_pid(rt), rt.journal(), kestrova.describe()))
        check(len(logged_at(kestrova, SILENT)) == 1, "the silent server was said more than once")
        check(fire_send(1) not in rt.journal(), "a stopped server journalled a page")
    finally:
        os.kill(sorvane, signal.SIGCONT)
    check(rt.wait_journal(fire_send(2), timeout=15), "FIRE 2 was not paged after the server went on: %s\n%s"
          % (rt.journal(), kestrova.describe()))
    check(rt.journal().count(fire_send(1)) == 1, "FIRE 1 should reach the server once: %s" % rt.journal())
    check(kestrova.wait_stdout(ANSWERS, 5), "no word that the server answers again:\n" + kestrova.describe())
    # Every line has its answer: FIRE 1 (counted as a send error), FIRE 2 and the door's alarm.
    check(wait_until(lambda: rt.read("status.txt").splitlines()[-1:] == [" 3\t 2\t 1"], 15),
          "status panes: %r" % rt.read("status.txt").splitlines()[-1:])
    log = kestrova.stdout.texts()
    check(log.index(SILENT) < log.index(UNANSWERED) < log.index(ANSWERS), "notices out of order:\n" + "\n".join(log))
    check(log.count(ANSWERS) == 1 and log.count(UNANSWERED) == 1, "said more than once:\n" + "\n".join(log))

    # Stopped again, with a page under way: the end does not wait for it.
    sorvane = paging_server_pid(rt)
    stop_process(sorvane)
    try:
        rt.feed(1, b"FIRE 3\r\n")
        check(kestrova.wait_stdout(RED + "\tMessage to R: Line FIRE 3", 5), "FIRE 3 was not sent (journal %s):\n%s" % (rt.journal(), kestrova.describe()))
        time.sleep(0.3)
        stop_in_time(rt, kestrova)
    finally:
        os.kill(sorvane, signal.SIGCONT)
    tail = kestrova.stdout.texts()
    tail = tail[tail.index(RED + "\tMessage to R: Line FIRE 3"):]
    check(tail[1:2] == [UNANSWERED] or (tail[1:2] == [SILENT] and tail[2:3] == [UNANSWERED]),
          "the page held at the end:\n" + "\n".join(tail))


SCENARIOS = {f.__name__: f for f in (viewer_never_reads, viewer_returns, paging_server_stops)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

#!/usr/bin/env python3
"""End-to-end scenarios of what must never happen to a running gateway: an alarm lost at a
reload or at an unusual line end, a gateway frozen by a paging server that hangs, killed by a
signal or a vanished reader, slow to acknowledge intercom frames under load, deaf after its serial
device came back, or a printer file that keeps only the last byte.

    faults.py <scenario> <path of Kestrova> <path of sorvane>

Exit code 0 passed, 1 failed, 77 skipped (Kestrova or sorvane not built).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

from harness import AT_ONCE, Skip, check, run, wait_until
from scenarios import DOOR_FRAME, GREEN, RED, BLACK, RED_BACKGROUND, mirrored, settings

WM_ACTIVATE = 0x0006


def fire_config(rt, sources, extra_settings="", receiver="R", extra=""):
    """Messages that page every line starting with FIRE as "<source> <line>", and the sources
    given as (name, COM number, extra keys)."""
    text = settings(extra_settings) + """
[Message1]
Name=Fire
LeftTrigger=FIRE
Receiver=%s
Text={{$INPORT}} {{$MESSAGE}}
""" % receiver + extra
    for n, (name, com, keys) in enumerate(sources, 1):
        text += "\n[InSource%d]\nName=%s\nSource=1\nPort=%d\nBaud=9600\n%s" % (n, name, com - 1, keys)
    return text


def line_gateway(rt, extra_settings="", keys="", extra="", reply="1", stdout=subprocess.PIPE):
    """The stand-in paging server and a running gateway with one text source "Line" on COM1 whose
    FIRE lines are paged to R. Returns the gateway and its configuration text."""
    rt.start_sorvane(reply=reply)
    rt.serial_port(1)
    config = fire_config(rt, [("Line", 1, keys)], extra_settings) + extra
    rt.write_config(config)
    kestrova = rt.start_kestrova(stdout=stdout)
    if stdout is not subprocess.PIPE:
        os.close(stdout)
    rt.wait_active(kestrova)
    return kestrova, config


def wait_count(program, color, text, count, timeout=10):
    line = color + "\t" + text
    check(wait_until(lambda: program.stdout.texts().count(line) >= count, timeout),
          "log line %r not %d times:\n%s" % (line, count, program.describe()))


def sends(rt):
    return [j for j in rt.journal() if j.startswith("[send(")]


def send_of(receiver, text):
    return "[send(*|%s|%s|||||)]" % (receiver, text)


def check_each_paged_once(rt, source, total, timeout):
    """The lines "FIRE 1" to "FIRE <total>" of the source were each paged to R exactly once, in order."""
    prefix = "[send(*|R|%s FIRE " % source

    def paged():
        return [j for j in sends(rt) if j.startswith(prefix)]
    wait_until(lambda: len(paged()) >= total, timeout, step=0.2)
    texts = [j[len(prefix):].split("|", 1)[0] for j in paged()]
    numbers = [int(text) for text in texts if text.isdigit()]
    garbled = [text for text in texts if not text.isdigit()]  # lines run together: bytes lost between
    missing = sorted(set(range(1, total + 1)) - set(numbers))
    doubled = sorted(n for n in set(numbers) if numbers.count(n) > 1)
    check(not missing and not doubled and not garbled and len(numbers) == total,
          "%d paged, missing %s, twice %s, garbled %s" % (len(numbers), missing[:20], doubled[:20], garbled[:5]))
    check(numbers == sorted(numbers), "the lines were paged out of order")


# ---- 1: a reload keeps every byte -----------------------------------------------------------------

def reload_keeps_lines(rt):
    """10,000 numbered lines arrive while the configuration changes five times (each change
    followed by SIGHUP, the path of a changed file): every number is paged exactly once, also
    the lines cut in half by a reload."""
    kestrova, config = line_gateway(rt)
    total, reloads = 10000, 5
    data = b"".join(b"FIRE %d\r\n" % n for n in range(1, total + 1))
    # Odd-sized pieces, so that reloads fall inside lines; about 800 lines a second.
    piece, at, reloaded = 317, 0, 0
    while at < len(data):
        rt.feed(1, data[at:at + piece])
        at += piece
        if reloaded < reloads and at >= (reloaded + 1) * len(data) // (reloads + 1):
            reloaded += 1
            rt.write_config(config + "\n[Message2]\nName=Change %d\nLeftTrigger=NEVER%d\n" % (reloaded, reloaded))
            kestrova.process.send_signal(signal.SIGHUP)
        time.sleep(0.028)
    check(reloaded == reloads, "only %d reloads" % reloaded)
    check_each_paged_once(rt, "Line", total, 40)
    rt.stop_kestrova(kestrova)


# ---- 2: line ends -------------------------------------------------------------------------------

# Devices by the bytes that end their lines.
CONVENTIONS = {
    "CR": [b"\r"] * 3,
    "LF": [b"\n"] * 3,
    "CRLF": [b"\r\n"] * 3,
    "LFCR": [b"\n\r"] * 3,
    "MIXED_LF": [b"\r\n", b"\n\r", b"\n"],
    "MIXED_CR": [b"\r\n", b"\n\r", b"\r"],
}

# EndOfMessage as stored, and the devices whose lines it ends (a device whose line end does not
# hold it runs its lines together by design).
END_SETTINGS = [
    ("lf", None, ["LF", "CRLF", "LFCR", "MIXED_LF"]),
    ("cr", "\\x0D", ["CR", "CRLF", "LFCR", "MIXED_CR"]),
    ("crlf", "\\r\\n", ["CRLF"]),
]


def line_ends(rt):
    """Every device line-end convention with every EndOfMessage that it holds, with and without
    MoreLineMessages: each of three lines is paged on its own, never a line end in front of the
    next line (which no left trigger matches) and never two lines joined."""
    rt.start_sorvane()
    instances = []
    for end_name, end, devices in END_SETTINGS:
        for more in (0, 1):
            instance = "%s%d" % (end_name, more)
            extra = "MoreLineMessages=%d\n" % more + ("EndOfMessage=%s\n" % end if end else "")
            sources = []
            for device in devices:
                com = len(rt.ports) + 1
                rt.serial_port(com)
                sources.append((device, com, ""))
            rt.write_config(fire_config(rt, sources, extra, receiver=instance), instance=instance)
            instances.append((instance, sources))
    programs = [rt.start_kestrova(instance) for instance, _ in instances]
    # Every instance asks the paging server once when it has activated (its ports open) and once
    # more about a second after its start, then not for a minute: only twice as many checks as
    # instances tell that each has activated. Bytes fed before an instance opens its port are
    # thrown away by the open.
    rt.wait_active(programs[0], checks=2 * len(programs), timeout=30)

    expected = []
    for instance, sources in instances:
        for device, com, _ in sources:
            rt.feed(com, b"".join(b"FIRE %d" % n + end for n, end in enumerate(CONVENTIONS[device], 1)))
            expected += [send_of(instance, "%s FIRE %d" % (device, n)) for n in (1, 2, 3)]
    # With MoreLineMessages a line waits for the next one or for the 1 s multi-line time-out.
    wait_until(lambda: all(e in sends(rt) for e in expected), 8, step=0.1)
    got = sends(rt)
    wrong = [e for e in expected if got.count(e) != 1]
    extra = [g for g in got if g not in expected]
    check(not wrong and not extra, "not paged once: %s\nunexpected: %s" % (wrong, extra))
    for program in programs:
        rt.stop_kestrova(program)


# ---- 3: a paging server that hangs ----------------------------------------------------------------

def hung_paging_server(rt):
    """While the paging server does not answer, the gateway goes on reading its sources (the raw
    copy grows), acknowledging intercom frames and answering its window; once the server answers
    again every text arrives, each source's in order, and the log shows each line, its text and
    its result in the order they belong. SIGTERM with a hung server ends the program in order,
    not after a minute per text."""
    from scenarios import gateway_config, FIRE_LINE, FIRE_SEND, DOOR_TEXT, DOOR_SEND
    sorvane = rt.start_sorvane()
    gateway_config(rt)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    os.kill(sorvane.pid, signal.SIGSTOP)
    try:
        rt.feed(1, FIRE_LINE)
        mirrored(kestrova, RED, "Message to 0171234567: Fire alarm Hall 3 from Alarm")
        time.sleep(0.2)  # the send is now waiting for the server
        for _ in range(3):
            rt.feed(2, DOOR_FRAME)
            sent = time.monotonic()
            ack = rt.read_port(2, 1, timeout=3 * AT_ONCE)
            delay = time.monotonic() - sent
            check(ack == b"\x06" and delay < AT_ONCE, "frame answered %r after %.0f ms while the server hangs:\n%s"
                  % (ack, delay * 1000, kestrova.describe()))
            time.sleep(0.15)
        rt.feed(1, b"door 3 open\r\n" + FIRE_LINE)
        check(wait_until(lambda: rt.read("raw.log", "rb").endswith(b"door 3 open\r\n" + FIRE_LINE), 10),
              "the source was not read while the server hangs: %r" % rt.read("raw.log", "rb"))
        check(rt.send_window_message("KestrovaAppClass", WM_ACTIVATE), "the window does not answer")
        check(sends(rt) == [], "nothing can have reached a stopped server: %s" % sends(rt))
    finally:
        os.kill(sorvane.pid, signal.SIGCONT)

    # The send under way goes first; then the two sources take turns, each in its own order.
    check(wait_until(lambda: len(sends(rt)) == 5, 10), "sends %s" % sends(rt))
    check(sends(rt)[0] == FIRE_SEND and sorted(sends(rt)) == sorted([FIRE_SEND] * 2 + [DOOR_SEND] * 3),
          "sends %s" % sends(rt))
    order = [mirrored(kestrova, GREEN, "fire 12;Hall 3;smoke"),
             mirrored(kestrova, RED, "Message to 0171234567: Fire alarm Hall 3 from Alarm"),
             mirrored(kestrova, GREEN, DOOR_TEXT),
             mirrored(kestrova, BLACK, "door 3 open")]
    check(order == sorted(order), "log out of order:\n" + kestrova.stdout.text())

    # A hung server at the end: the program still ends in order, within its limit.
    os.kill(sorvane.pid, signal.SIGSTOP)
    try:
        rt.feed(1, FIRE_LINE)
        wait_count(kestrova, RED, "Message to 0171234567: Fire alarm Hall 3 from Alarm", 3)
        started = time.monotonic()
        rt.stop_kestrova(kestrova, timeout=20)
        check(time.monotonic() - started < 15, "the end waited %.1f s" % (time.monotonic() - started))
    finally:
        os.kill(sorvane.pid, signal.SIGCONT)


def failed_send_in_order(rt):
    """A send that fails is logged on red after its text, in send order, and counted."""
    kestrova, _ = line_gateway(rt, reply="0")
    rt.feed(1, b"FIRE 1\r\nFIRE 2\r\n")
    error = "ERROR(00000000): The message could not be sent to Sorvane !"
    check(wait_until(lambda: kestrova.stdout.texts().count(RED_BACKGROUND + "\t" + error) == 2, 10),
          "two failures expected:\n" + kestrova.describe())
    log = [t for t in kestrova.stdout.texts() if "FIRE" in t or "ERROR" in t]
    check(log == [GREEN + "\tFIRE 1", RED + "\tMessage to R: Line FIRE 1", RED_BACKGROUND + "\t" + error,
                  GREEN + "\tFIRE 2", RED + "\tMessage to R: Line FIRE 2", RED_BACKGROUND + "\t" + error],
          "log:\n" + "\n".join(log))
    check(wait_until(lambda: rt.read("status.txt").splitlines()[-1:] == [" 2\t 0\t 2"], 10),
          "status panes: %r" % rt.read("status.txt").splitlines()[-1:])
    rt.stop_kestrova(kestrova)


# ---- 4 and 5: signals ---------------------------------------------------------------------------

def mirror_reader_gone(rt):
    """The reader of the log mirror (stdout) went away: the gateway goes on paging."""
    reader, writer = os.pipe()
    os.close(reader)
    kestrova, _ = line_gateway(rt, stdout=writer)
    rt.feed(1, b"FIRE 1\r\nFIRE 2\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 2")), "not paged: %s\n%s" % (rt.journal(), kestrova.describe()))
    check(kestrova.alive(), "Kestrova died:\n" + kestrova.describe())
    rt.stop_kestrova(kestrova)


def signals(rt):
    """SIGHUP reads the configuration again at once; SIGINT ends in order like SIGTERM, sending
    the packet that still waits."""
    kestrova, config = line_gateway(rt)
    rt.feed(1, b"DOOR 1\r\n")
    mirrored(kestrova, BLACK, "DOOR 1")
    check(rt.wait_journal("[check(Kestrova)]", count=2, timeout=15), "no periodic check")

    rt.write_config(config + "\n[Message2]\nName=Door\nLeftTrigger=DOOR\nReceiver=D\nPackMessages=1\n")
    kestrova.process.send_signal(signal.SIGHUP)
    rt.wait_active(kestrova, checks=3)  # activated again
    rt.feed(1, b"DOOR 2\r\n")
    mirrored(kestrova, GREEN, "DOOR 2")
    check(kestrova.alive(), "SIGHUP ended the program")
    time.sleep(0.2)
    check(send_of("D", "DOOR 2") not in rt.journal(), "the packed text waits for its packet")

    kestrova.process.send_signal(signal.SIGINT)
    code = kestrova.wait_exit(10)
    check(code == 0, "SIGINT: exit %s\n%s" % (code, kestrova.describe()))
    check(send_of("D", "DOOR 2") in rt.journal(), "the packet was lost at SIGINT: %s" % rt.journal())
    check(not rt.dumps(), "crash dump left: %s" % rt.dumps())


# ---- 6: acknowledgements under load -------------------------------------------------------------

def ack_delays(rt, frames):
    """Starts a gateway with a text source on COM1 and a Siedle intercom on COM2, feeds COM1 with
    1,000 unmatched lines a second (each drawn in the log) and sends frames one after another on
    COM2. Returns the running gateway and the ETX->ACK delays in ms, sorted."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.serial_port(2)
    rt.write_config(fire_config(rt, [("Line", 1, ""), ("Door", 2, "Protocol=1\n")]))
    # The log is drawn, not mirrored: reading 1,000 mirrored lines a second here would delay the
    # measurement itself.
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_LOG_MIRROR": ""})
    rt.wait_active(kestrova)

    stop = threading.Event()

    def log_load():
        n, next_at = 0, time.monotonic()
        while not stop.is_set():
            rt.feed(1, b"".join(b"status %d quiet\r\n" % (n + i) for i in range(10)))
            n += 10
            next_at += 0.01
            time.sleep(max(0, next_at - time.monotonic()))

    loader = threading.Thread(target=log_load, daemon=True)
    loader.start()
    delays = []
    try:
        time.sleep(0.3)
        for _ in range(frames):
            rt.feed(2, DOOR_FRAME)
            sent = time.monotonic()
            ack = rt.read_port(2, 1, timeout=3 * AT_ONCE)
            delays.append((time.monotonic() - sent) * 1000)
            check(ack == b"\x06", "no acknowledgement: %r" % ack)
            time.sleep(0.004)
    finally:
        stop.set()
        loader.join()
    return kestrova, sorted(delays)


def percentile(sorted_values, fraction):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * fraction))]


def ack_under_load(rt):
    """Intercom frames are acknowledged at once while the log takes 1,000 lines a second: half of
    them within 25 ms and 99 of 100 within a second even on a busy machine. The strict figures
    (p99.9, none above 50 ms over 10,000 frames) are bench/intercom_ack.py's: a test shares its
    machine, and late frames on a busy machine say nothing about Kestrova."""
    kestrova, delays = ack_delays(rt, 400)
    median, worst = statistics.median(delays), delays[-1]
    print("ETX->ACK over %d frames: median %.1f ms, p99 %.1f ms, max %.1f ms"
          % (len(delays), median, percentile(delays, 0.99), worst))
    p99 = percentile(delays, 0.99)
    check(p99 < AT_ONCE * 1000 and median < 25, "acknowledged too late: median %.1f ms, p99 %.1f ms, max %.1f ms" % (median, p99, worst))
    rt.stop_kestrova(kestrova)


# ---- 7: a serial device that goes away and comes back ---------------------------------------------

def serial_bridge_restart(rt):
    """The serial bridge behind COM1 is stopped and started again: the log says the port was
    lost and is back, and lines after the return are paged within 10 s of the restart."""
    socat = shutil.which("socat")
    if not socat:
        raise Skip("socat is not installed")
    rt.start_sorvane()
    com1, feed = rt.path("com1"), rt.path("feed")
    with open(rt.path("ports.cfg"), "a") as f:
        f.write("COM1=%s\n" % com1)

    def bridge():
        program = rt.start_program("socat", [socat, "pty,raw,echo=0,link=" + com1, "pty,raw,echo=0,link=" + feed])
        check(wait_until(lambda: os.path.exists(com1) and os.path.exists(feed), 10), "socat did not start")
        return program

    def write_line(text):
        fd = os.open(feed, os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, text)
        finally:
            os.close(fd)

    first = bridge()
    rt.write_config(fire_config(rt, [("Line", 1, "")]))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    write_line(b"FIRE 1\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 1")), "no page before the restart:\n" + kestrova.describe())

    first.process.terminate()
    check(first.wait_exit(10) is not None, "socat did not stop")
    lost = lambda: [t for t in kestrova.stdout.texts() if t.startswith(RED + "\t") and "lost its port" in t]
    check(wait_until(lost, 10), "the lost port was not logged:\n" + kestrova.describe())
    restarted = time.monotonic()
    bridge()
    back = lambda: [t for t in kestrova.stdout.texts() if "has its port again" in t]
    check(wait_until(back, 8), "the port did not come back:\n" + kestrova.describe())
    write_line(b"FIRE 2\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 2"), timeout=max(0.5, 10 - (time.monotonic() - restarted))),
          "no page after the restart:\n" + kestrova.describe())
    check(len(lost()) == 1 and len(back()) == 1, "one line each:\n" + kestrova.stdout.text())
    rt.stop_kestrova(kestrova)


# ---- 8: a plain file as printer -----------------------------------------------------------------

def printer_file(rt):
    """LPT1 mapped to a plain file that stands for a printer keeps every byte of the raw copy,
    although the output opens and closes for each byte (FileMode 1)."""
    rt.write("printer.txt", "")
    with open(rt.path("ports.cfg"), "a") as f:
        f.write("LPT1=%s\n" % rt.path("printer.txt"))
    kestrova, _ = line_gateway(rt, keys="OutId=1\n", extra="\n[OutDest1]\nName=Printer\nId=1\nDest=1\nPort=9\nFileMode=1\n")
    rt.feed(1, b"FIRE 1\r\nFIRE 2\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 2")), "not paged:\n" + kestrova.describe())
    check(wait_until(lambda: rt.read("printer.txt", "rb") == b"FIRE 1\r\nFIRE 2\r\n", 10),
          "the printer file holds %r" % rt.read("printer.txt", "rb"))
    rt.stop_kestrova(kestrova)


# ---- 9: settings read as written --------------------------------------------------------------------

def settings_as_written(rt):
    """MaxMessageLength=abc is said once in the log and lines stay whole; EndOfMessage \\x5Cx41
    ends lines at "A" (the decoded backslash starts the next escape); a second copy 2.9 s newer
    than the configuration file is not more than 2 whole seconds newer and is not copied."""
    rt.start_sorvane()
    rt.serial_port(1)
    os.makedirs(rt.path("copy"))
    config = fire_config(rt, [("Line", 1, "")], "MaxMessageLength=abc\nEndOfMessage=\\x5Cx41\nCfgPath2=%s\n"
                         % rt.path("copy"))
    rt.write_config(config)
    rt.write("copy/Kestrova.cfg", config + "\n[Marker]\nCopy=1\n")
    base = (int(time.time()) - 10) * 10**9
    os.utime(rt.path("Kestrova.cfg"), ns=(base, base))
    os.utime(rt.path("copy/Kestrova.cfg"), ns=(base + 2_900_000_000, base + 2_900_000_000))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    rt.feed(1, b"FIRE 1AFIRE 2A")
    check(rt.wait_journal(send_of("R", "Line FIRE 2")), "not paged:\n" + kestrova.describe())
    check(sends(rt) == [send_of("R", "Line FIRE 1"), send_of("R", "Line FIRE 2")], "sends: %s" % sends(rt))
    warning = RED + "\tMaxMessageLength is not a positive number: 250 is used."
    check(kestrova.stdout.texts().count(warning) == 1, "one warning expected:\n" + kestrova.stdout.text())
    check(rt.wait_journal("[check(Kestrova)]", count=2, timeout=15), "no configuration check")
    check("[Marker]" not in rt.read("Kestrova.cfg"), "the second copy was taken")
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (reload_keeps_lines, line_ends, hung_paging_server, failed_send_in_order,
                                     mirror_reader_gone, signals, ack_under_load, serial_bridge_restart,
                                     printer_file, settings_as_written)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

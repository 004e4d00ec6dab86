#!/usr/bin/env python3
"""End-to-end scenarios of the Kestrova gateway: the real program on the offscreen platform, the
stand-in paging server, pseudo-terminals as serial ports, all in a private namespace.

    scenarios.py <scenario> <path of Kestrova> <path of sorvane>

Exit code 0 passed, 1 failed, 77 skipped (Kestrova or sorvane not built).
"""

import os
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys
import time

from harness import AT_ONCE, WM_CLOSE, Skip, abstract_names, check, run, wait_until

FIRE_LINE = b"fire 12;Hall 3;smoke\r\n"
FIRE_SEND = "[send(*|0171234567|Fire alarm Hall 3 from Alarm|||||)]"
CHECK = "[check(Kestrova)]"
DOOR_TEXT = "Z=123456:Q=654321:Feueralarm aktiviert"
DOOR_SEND = "[send(*|0179876543|%s|||||)]" % DOOR_TEXT

GREEN, RED, BLACK, RED_BACKGROUND = "00008000", "000000FF", "00000000", "800000FF"


def settings(extra=""):
    # Language 1 is English: the log and the boxes then read as the tests expect.
    return "[Settings]\nAutoActivate=1\nLanguage=1\n" + extra


def gateway_config(runtime, pack=0, extra_settings=""):
    """The alarm line source on COM1 with a raw copy to a file, the Siedle intercom on COM2, and
    a message for each: the fire alarm of the line source and the fire alarm of a door station."""
    runtime.serial_port(1)
    runtime.serial_port(2)
    runtime.write_config(settings(extra_settings) + """
[Message1]
Name=Fire alarm
LeftTrigger=FIRE ??
MidTrigger1=HALL
Receiver=0171234567
Text=Fire alarm {{$MSGFIELD[2]}} from {{$INPORT}}
CaseSensitive=0
PackMessages=%d

[Message2]
Name=Fire at a door station
MidTrigger1=Feueralarm
Receiver=0179876543

[InSource1]
Name=Alarm
Source=1
Port=0
Baud=9600
OutId=1

[InSource2]
Name=Door
Source=1
Port=1
Baud=9600
Protocol=1

[OutDest1]
Name=Raw copy
Id=1
Dest=2
File=%s
""" % (pack, runtime.path("raw.log")))


def siedle_frame(address, function, address_b, data):
    """A Siedle bus frame: STX, the bytes escaped with DLE, a checksum that makes the 8-bit sum of
    everything after STX (escaping DLEs included) zero, ETX."""
    body = [address, function, address_b] + list(data)
    escapes = sum(1 for b in body if b in (0x03, 0x10))
    checksum = -(sum(body) + 0x10 * escapes) & 0xFF
    check(checksum not in (0x03, 0x10), "choose other data: the checksum would need an escape")
    frame = bytearray([0x02])
    for b in body + [checksum]:
        if b in (0x03, 0x10):
            frame.append(0x10)
        frame.append(b)
    frame.append(0x03)
    return bytes(frame)


# Door station 123456, unit 654321, event 0x0402 (alarm) with P = 01 (fire) and S = 01 (raised).
DOOR_FRAME = siedle_frame(0x01, 0x4A, 0x05, bytes.fromhex("123456 654321 0402 00 01 01 000000"))


def encode_password(text, mask):
    """The stored form of a password and its protection mask, as the configuration keeps it."""
    key1, key2, start, step = 0x5B17C2E9, 0x3AD4906F, 0x6D, 0x25
    padded = text.encode("cp1252")
    if len(padded) < 32:
        # Any padding letters decode; the program's own vary with the tick count.
        padded += b"\x07" + b"x" * (31 - len(padded))
    signed_sum = sum(b - 256 if b > 127 else b for b in padded)
    checksum = (mask + signed_sum) & 0xFFFFFFFF
    return "%08X%08X" % (checksum ^ key1, mask ^ key2) + "".join(
        "%02X" % (b ^ ((start - step * i) & 0xFF)) for i, b in enumerate(padded))


def mirrored(program, color, text, timeout=10):
    line = color + "\t" + text
    check(program.wait_stdout(line, timeout), "log line %r missing:\n%s" % (line, program.describe()))
    return program.stdout.texts().index(line)


# ---- scenarios ----

def serial_alarm(rt):
    """A line on the serial source becomes the paging command; the log shows the line in green and
    the text sent in red; the raw bytes reach the file output; an unmatched line is logged black;
    the status panes count lines, handled lines and failed sends; a paging server that is gone
    makes the send fail, logged on red background."""
    rt.start_sorvane()
    gateway_config(rt)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    def panes(expected):
        shown = lambda: rt.read("status.txt").splitlines()[-1:]
        check(wait_until(lambda: shown() == [expected], 10), "status panes %r, expected %r" % (shown(), expected))

    rt.feed(1, FIRE_LINE)
    check(rt.wait_journal(FIRE_SEND), "no send in the journal: %s\n%s" % (rt.journal(), kestrova.describe()))
    green = mirrored(kestrova, GREEN, "fire 12;Hall 3;smoke")
    red = mirrored(kestrova, RED, "Message to 0171234567: Fire alarm Hall 3 from Alarm")
    check(green < red, "the matched line must be logged before the text sent")
    panes(" 1\t 1\t 0")

    rt.feed(1, b"door 3 open\r\n")
    mirrored(kestrova, BLACK, "door 3 open")
    panes(" 2\t 1\t 0")
    check(wait_until(lambda: rt.read("raw.log", "rb") == FIRE_LINE + b"door 3 open\r\n", 10),
          "raw copy: %r" % rt.read("raw.log", "rb"))
    check([j for j in rt.journal() if j.startswith("[send(")] == [FIRE_SEND], "journal: %s" % rt.journal())

    rt.unregister_sorvane()
    rt.feed(1, FIRE_LINE)
    mirrored(kestrova, RED_BACKGROUND, "ERROR(80040154): The message could not be sent to Sorvane !")
    panes(" 3\t 1\t 1")
    rt.stop_kestrova(kestrova)


def siedle_ack(rt):
    """Each Siedle frame is acknowledged at once and becomes a line (within 50 ms of its last
    byte on a quiet machine: bench/intercom_ack.py)."""
    rt.start_sorvane()
    gateway_config(rt)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    delays = []
    for _ in range(3):
        rt.feed(2, DOOR_FRAME)
        sent = time.monotonic()
        ack = rt.read_port(2, 1, timeout=3 * AT_ONCE)
        delays.append(round((time.monotonic() - sent) * 1000, 1))
        check(ack == b"\x06", "no acknowledgement (got %r):\n%s" % (ack, kestrova.describe()))
        time.sleep(0.3)  # a source poll in between: one line per frame
    check(max(delays) < AT_ONCE * 1000, "acknowledged after %s ms" % delays)
    check(rt.wait_journal(DOOR_SEND, count=3), "journal: %s" % rt.journal())
    mirrored(kestrova, GREEN, DOOR_TEXT)
    check(rt.read_port(2, 1, timeout=0.2) == b"", "one acknowledgement per frame")
    rt.stop_kestrova(kestrova)


def check_after_start(rt):
    """Activation asks the paging server at once; the periodic check first runs about 1 s after
    the start, and then not again for a minute."""
    rt.start_sorvane()
    rt.write_config(settings())
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    check(rt.wait_journal(CHECK, count=2, timeout=20), "no second check: %s" % rt.journal())
    after = time.monotonic() - kestrova.started
    # Not before a second; the start itself may take seconds on a busy machine, but the check
    # must not wait for the period of a minute.
    check(1.0 <= after <= 15.0, "the first periodic check came %.2f s after the start" % after)
    time.sleep(1.5)
    check(rt.journal().count(CHECK) == 2, "checks: %s" % rt.journal())
    rt.stop_kestrova(kestrova)


def single_instance(rt):
    """A second start with the same instance name ends at once; another instance name runs beside."""
    rt.start_sorvane()
    rt.write_config(settings())
    rt.write_config(settings(), instance="Lab2")
    first = rt.start_kestrova()
    rt.wait_active(first, checks=2)

    def ends_at_once(program):
        code = program.wait_exit(5)
        check(code is not None and code >= 0, "a second %s did not end at once:\n%s" % (program.name, program.describe()))

    ends_at_once(rt.start_kestrova())
    check(first.alive() and rt.journal().count(CHECK) == 2, "the second start must change nothing")

    lab2 = rt.start_kestrova("Lab2")
    rt.wait_active(lab2, checks=3)
    ends_at_once(rt.start_kestrova("Lab2"))
    check(first.alive() and lab2.alive(), "both instances must go on running")
    rt.stop_kestrova(lab2)
    rt.stop_kestrova(first)


def protected_close(rt):
    """Closing asks for the password when closing is protected: a wrong one keeps the program
    running, the right one closes it in order."""
    rt.start_sorvane()
    rt.write_config(settings("Password=%s\n" % encode_password("secret", 0xFFFFFFFF)))
    rt.write("answers.txt", "wrong\nOK\nsecret\n")
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_ANSWERS": rt.path("answers.txt")})
    rt.wait_active(kestrova)

    check(rt.send_window_message("KestrovaAppClass", WM_CLOSE), "the close was not delivered")
    wrong = "The password you typed is incorrect."
    check(wait_until(lambda: wrong in kestrova.stderr.text(), 10), "no refusal:\n" + kestrova.describe())
    time.sleep(0.5)
    check(kestrova.alive(), "a wrong password must not close the program")

    check(rt.send_window_message("KestrovaAppClass", WM_CLOSE), "the second close was not delivered")
    code = kestrova.wait_exit(10)
    check(code == 0, "the right password must close the program in order (exit %s):\n%s" % (code, kestrova.describe()))
    check(not rt.dumps(), "crash dump left: %s" % rt.dumps())


def sigterm(rt):
    """SIGTERM ends the program in order, without asking for the password that protects closing,
    without a dump, and a text still waiting in its packet is sent before the end."""
    rt.start_sorvane()
    gateway_config(rt, pack=1, extra_settings="Password=%s\n" % encode_password("secret", 0xFFFFFFFF))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    rt.feed(1, FIRE_LINE)
    mirrored(kestrova, GREEN, "fire 12;Hall 3;smoke")
    time.sleep(0.3)
    check(FIRE_SEND not in rt.journal(), "a packed text waits for its packet: %s" % rt.journal())
    rt.stop_kestrova(kestrova)
    check(FIRE_SEND in rt.journal(), "the pending packet was lost at the end: %s" % rt.journal())


def old_library(rt):
    """A communication library older than 5.0 ends the start with the version message (string
    1034), before any DDE service or window exists, and leaves no dump."""
    libraries = subprocess.run(["ldd", rt.kestrova], capture_output=True, text=True).stdout
    found = re.search(r"libvesk3260\.so => (\S+)", libraries)
    check(found, "libvesk3260.so not among Kestrova's libraries:\n" + libraries)
    with open(found.group(1), "rb") as f:
        library = bytearray(f.read())
    # The fixed part of the version resource: signature, structure version, then the file
    # version's major and minor; 4.99 goes in their place.
    fixed = struct.pack("<II", 0xFEEF04BD, 0x00010000)
    at = library.find(fixed)
    check(at >= 0, "the library carries no version resource")
    struct.pack_into("<I", library, at + 8, (4 << 16) | 99)
    old = rt.path("old-lib")
    os.makedirs(old)
    with open(os.path.join(old, "libvesk3260.so"), "wb") as f:
        f.write(library)
    # Pendra32 beside it, so that it too binds the old copy rather than another one.
    pendra = re.search(r"libpendra32\.so => (\S+)", libraries)
    if pendra:
        shutil.copy(pendra.group(1), old)

    rt.write_config(settings())
    kestrova = rt.start_kestrova(extra_env={"LD_LIBRARY_PATH": old})
    code = kestrova.wait_exit(10)
    check(code == 1, "the start must end with exit code 1 (got %s):\n%s" % (code, kestrova.describe()))
    shown = kestrova.stderr.text()
    check("[Kestrova] The version of the library %s does not match this Kestrova version.\n"
          "Currentlly installed is version 4.99 - minimum requested is version 5.\n"
          "Please reinstall Kestrova to update this file. -> OK" % os.path.join(old, "libvesk3260.so") in shown,
          "no version message:\n" + kestrova.describe())
    check(not rt.dumps(), "crash dump left: %s" % rt.dumps())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def dde_silent_peers(rt):
    """Partners that connect to the DDE service and never speak are hung up on after about a
    second; a gateway out of descriptors does not spin on its listening socket; afterwards the
    service answers as before."""
    ddeclient = os.environ.get("DDECLIENT", "")
    if not os.access(ddeclient, os.X_OK):
        raise Skip("ddeclient is not built: " + ddeclient)
    rt.start_sorvane()
    rt.write_config(settings())
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    # The periodic check starts a paging-server call, whose thread needs descriptors of its own
    # (the window system's event loop aborts without them): let it pass before the shortage.
    check(rt.wait_journal(CHECK, count=2, timeout=20), "no periodic check: %s" % rt.journal())
    prefix = rt.ns + "quillane/dde/KESTROVA/"
    names = wait_until(lambda: sorted(n for n in abstract_names() if n.startswith(prefix)), 10)
    check(names, "Kestrova registered no DDE service")

    # Room for two descriptors more, then forty partners that never speak.
    highest = max(int(fd) for fd in os.listdir("/proc/%d/fd" % kestrova.pid))
    limits = resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, (highest + 3, limits[1]))
    silent = []
    for _ in range(40):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.connect("\0" + names[0])
        s.setblocking(False)
        silent.append(s)
    before = cpu_seconds(kestrova.pid)
    time.sleep(1.5)
    spent = cpu_seconds(kestrova.pid) - before
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, limits)
    check(spent < 0.3, "Kestrova spent %.2f s of CPU in 1.5 s while out of descriptors" % spent)

    def hung_up(s):
        try:
            return s.recv(1) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    check(wait_until(lambda: all(hung_up(s) for s in silent), 10) and kestrova.alive(),
          "%d of 40 silent partners still connected" % sum(not hung_up(s) for s in silent))
    for s in silent:
        s.close()
    answer = subprocess.run([ddeclient, "request", "Kestrova", "System", "Topics"], env=rt.env,
                            capture_output=True, text=True, timeout=30)
    check(answer.returncode == 0 and "System" in answer.stdout,
          "the service does not answer afterwards: %s %s" % (answer.stdout, answer.stderr))
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (serial_alarm, siedle_ack, check_after_start, single_instance,
                                     protected_close, sigterm, old_library, dde_silent_peers)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

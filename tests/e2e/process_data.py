#!/usr/bin/env python3
"""End-to-end scenarios of message texts that reach process data or grow without bound: the real
Kestrova reads OPC items of the OPC automation stand-in (loaded into it through the scenario's
private registry) while the simulated server dies, comes back, or drops its connections; and a
message text that would grow to gigabytes.

    process_data.py <scenario> <path of Kestrova> <path of sorvane> <path of opcsim>

Exit code 0 passed, 1 failed, 77 skipped (a program is not built).
"""

import os
import subprocess
import sys
import time

from harness import Skip, check, run, wait_until
from scenarios import GREEN, RED, mirrored, settings

OPCSIM = None  # set from the command line

# The value read, or the message of the failed read: never the empty text of a failure.
OPC_TEXT = ("{{v := OPC('Quillane.E2E', $MSGFIELD[2]); "
            "SEL(LEN($ERROR), CONCAT('ERR ', $ERROR), CONCAT('VAL ', v))}}")


def items(stopped=False, drop_after=0):
    return """[Settings]
PollMs=250
[Servers]
Server1=Quillane.E2E.1
[Quillane.E2E.1]
VersionIndependentProgID=Quillane.E2E
DropAfter=%d
%s
[Quillane.E2E.1 Items]
Plant.Temp=R8,21.5
A=I4,1
B=I4,2
C=I4,3
""" % (drop_after, "Stopped=1" if stopped else "")


def write_items(rt, text):
    """Replaces the item file whole: the stand-in, which reads it again every 250 ms, never sees
    it half written."""
    rt.write("items.new", text)
    os.replace(rt.path("items.new"), rt.path("items.cfg"))


def opc_gateway(rt, item_text):
    """The stand-in paging server, the OPC stand-in with item_text, and a gateway whose lines
    "OPC;<item>" on COM1 are paged to R as the item's value."""
    if not OPCSIM or not os.access(OPCSIM, os.X_OK):
        raise Skip("opcsim is not built: %s" % OPCSIM)
    rt.start_sorvane()
    write_items(rt, item_text)
    register = subprocess.run([OPCSIM, "register", rt.path("items.cfg")], env=rt.env, capture_output=True,
                              timeout=30)
    check(register.returncode == 0, "opcsim register failed: %s" % register.stderr)
    rt.serial_port(1)
    rt.write_config(settings() + """
[Message1]
Name=OPC value
LeftTrigger=OPC;
Receiver=R
Text=%s

[InSource1]
Name=Plant
Source=1
Port=0
Baud=9600
""" % OPC_TEXT)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    return kestrova


def logged(program, color, text, timeout=10):
    """The index of the log line where text starts; a text longer than the log's width wraps
    over the lines that follow it."""
    def find():
        lines = [(i, t.split("\t", 1)[1]) for i, t in enumerate(program.stdout.texts())
                 if t.startswith(color + "\t")]
        for k, (index, first) in enumerate(lines):
            joined = first
            for index_next, more in lines[k + 1:]:
                if len(joined) >= len(text):
                    break
                joined += more
            if joined.startswith(text):
                return index + 1  # so that the first line counts as found
        return 0
    found = wait_until(find, timeout)
    check(found, "log line %r missing:\n%s" % (text, program.describe()))
    return found - 1


def pages(rt):
    prefix = "[send(*|R|"
    return [j[len(prefix):-len("|||||)]")] for j in rt.journal() if j.startswith(prefix)]


def page_for(rt, kestrova, line, timeout=15):
    """Feeds the line and gives the text of the page it made."""
    before = len(pages(rt))
    rt.feed(1, line.encode() + b"\r\n")
    check(wait_until(lambda: len(pages(rt)) > before, timeout),
          "no page for %r: %s\n%s" % (line, rt.journal(), kestrova.describe()))
    return pages(rt)[before]


def opc_dead_server(rt):
    """A server that dies after its item was read and cached: its last value is answered only
    while the server may merely have nothing to say (ten seconds); then the next read asks it,
    finds it dead and fails with its error text, which the page carries and the log shows in red.
    Once the server is back, the reads that try again (once per ten seconds) give its value."""
    kestrova = opc_gateway(rt, items())
    fed = time.monotonic()
    check(page_for(rt, kestrova, "OPC;Plant.Temp") == "VAL 21.5", "first read: %s" % pages(rt))

    write_items(rt, items(stopped=True))
    time.sleep(1)
    still = page_for(rt, kestrova, "OPC;Plant.Temp")
    check(still == "VAL 21.5" or time.monotonic() - fed > 10,
          "the cached value within ten seconds: %r" % still)

    error = ("Der Wert OPC('Quillane.E2E','Plant.Temp') konnte nicht gelesen werden, "
             "Could not connect to server 'Quillane.E2E'")
    while True:
        text = page_for(rt, kestrova, "OPC;Plant.Temp")
        if text != "VAL 21.5":
            break
        check(time.monotonic() - fed < 40, "the dead server's value is still paged: %s" % pages(rt))
        time.sleep(1)
    died_seen = time.monotonic()
    check(died_seen - fed >= 10, "asked before ten seconds of silence had passed")
    check(text == "ERR " + error, "page after the server died: %r" % text)
    logged(kestrova, RED, 'Message "OPC value": its text template failed: ' + error)

    write_items(rt, items())
    while True:
        text = page_for(rt, kestrova, "OPC;Plant.Temp")
        if text == "VAL 21.5":
            break
        check(text == "ERR " + error, "page while the server is away: %r" % text)
        check(time.monotonic() - died_seen < 40, "the server's return went unnoticed: %s" % pages(rt))
        time.sleep(1)
    rt.stop_kestrova(kestrova)


def opc_server_drops_twice(rt):
    """A server whose connections break twice within a few seconds (each at the third item call,
    as if its process ended and was started again): every read that meets the broken connection
    connects again at once and reads, so every page carries its value."""
    kestrova = opc_gateway(rt, items(drop_after=2))
    started = time.monotonic()
    got = [page_for(rt, kestrova, "OPC;" + item) for item in ("A", "B", "C")]
    elapsed = time.monotonic() - started
    check(got == ["VAL 1", "VAL 2", "VAL 3"], "pages: %s\n%s" % (got, kestrova.describe()))
    check(not any("its text template failed" in t for t in kestrova.stdout.texts()),
          "a read failed:\n" + kestrova.describe())
    print("three reads with two reconnects in %.1f s" % elapsed)
    rt.stop_kestrova(kestrova)


def vm_hwm_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return -1


def text_too_long(rt):
    """A message text that doubles a text 26 times (a gigabyte) stops at the limit of a text:
    the log says so in red, nothing of it is paged, and an alarm right after it is paged at once."""
    rt.start_sorvane()
    rt.serial_port(1)
    doubling = "x := 'abcdefghijklmnop'" + "; x := CONCAT(x, x)" * 26
    rt.write_config(settings() + """
[Message1]
Name=Big text
LeftTrigger=BIG
Receiver=R1
Text=Big {{%s; x}}

[Message2]
Name=Fire
LeftTrigger=FIRE
Receiver=R2
Text=Fire {{$MSGFIELD[2]}}

[InSource1]
Name=Line
Source=1
Port=0
Baud=9600
""" % doubling)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    fed = time.monotonic()
    rt.feed(1, b"BIG 1\r\nFIRE;Hall 3\r\n")
    fire = "[send(*|R2|Fire Hall 3|||||)]"
    check(rt.wait_journal(fire, timeout=20), "the alarm was not paged: %s\n%s" % (rt.journal(), kestrova.describe()))
    paged_after = time.monotonic() - fed
    green = mirrored(kestrova, GREEN, "BIG 1")
    red = logged(kestrova, RED, 'Message "Big text": its text is too long and is not sent: '
                                'Text zu lang (mehr als 1048576 Zeichen)')
    check(green < red, "the red line must follow the line it is about")
    check(not any(j.startswith("[send(*|R1|") for j in rt.journal()), "a cut text was paged: %s" % rt.journal())
    check(paged_after < 5, "the alarm after it was paged only after %.1f s" % paged_after)
    peak = vm_hwm_mib(kestrova.pid)
    check(0 < peak < 1024, "Kestrova's memory peaked at %d MiB" % peak)
    print("alarm paged %.2f s after the line; memory peak %d MiB" % (paged_after, peak))
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (opc_dead_server, opc_server_drops_twice, text_too_long)}

if __name__ == "__main__":
    if len(sys.argv) == 5:
        OPCSIM = sys.argv.pop()
    sys.exit(run(SCENARIOS, sys.argv))

#!/usr/bin/env python3
"""End to end with Tellamire: a running Kestrova sends for a message; Tellamire, as installed
beside it, switches that message off; Kestrova re-reads its changed configuration at its next
check and sends no more for it, while the other messages go on; the file holds nothing new but
the flag. And Tellamire run without a display where it cannot do its work (tellamire_says_why):
it says why and ends with 1.

    tellamire.py [tellamire|tellamire_says_why] <path of Kestrova> <path of sorvane> <path of Tellamire>

Exit code 0 passed, 1 failed, 77 skipped (a program is not built).
"""

import os
import shutil
import subprocess
import sys
import time

from harness import check, run_with_program, wait_until

FIRE_LINE = b"FIRE 12;Hall 3\r\n"
FIRE_SEND = "[send(*|0171234567|Fire alarm Hall 3|||||)]"
DOOR_LINE = b"DOOR 4 open\r\n"
DOOR_SEND = "[send(*|0179876543|Door open|||||)]"
BLACK, GREEN = "00000000", "00008000"

CONFIG = """[Settings]
AutoActivate=1
Language=1

[Message1]
Name=Fire alarm
LeftTrigger=FIRE ??
Receiver=0171234567
Text=Fire alarm {{$MSGFIELD[2]}}

[Message2]
Name=Door
LeftTrigger=DOOR
Receiver=0179876543
Text=Door open

[InSource1]
Name=Alarm
Source=1
Port=0
Baud=9600
"""

# Kestrova looks at its configuration file once a minute.
CHECK_PERIOD = 60


def logged(kestrova, count_before, color, text):
    """True once the log mirror holds color<TAB>text among the lines after the first count_before."""
    return (color + "\t" + text) in kestrova.stdout.texts()[count_before:]


def switch_off_by_tellamire(rt, tellamire):
    """Tellamire as installed beside Kestrova, with its own settings file beside itself; the
    operator unchecks the first row and presses OK."""
    installed = rt.path("Tellamire")
    shutil.copy(tellamire, installed)
    rt.write("Tellamire.cfg", "[Settings]\nPath=%s\nFilter1=Fire alarm\nFilter2=Gas\n" % rt.dir)
    rt.write("answers.txt", "1=0\nOK\n")
    env = dict(rt.env, TELLAMIRE_ANSWERS=rt.path("answers.txt"))
    run = subprocess.run([installed], env=env, capture_output=True, text=True, timeout=30, cwd="/")
    check(run.returncode == 0, "Tellamire ended with %d:\n%s" % (run.returncode, run.stderr))
    shown = run.stderr.splitlines()
    check("[Tellamire] 1: [x] Fire alarm (Message1)" in shown and "[Tellamire] -> OK" in shown,
          "Tellamire did not offer the message:\n" + run.stderr)


def scenario(rt, tellamire):
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(CONFIG)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    rt.feed(1, FIRE_LINE)
    check(rt.wait_journal(FIRE_SEND), "no send for the active message: %s\n%s" % (rt.journal(), kestrova.describe()))

    switch_off_by_tellamire(rt, tellamire)
    expected = CONFIG.replace("Text=Fire alarm {{$MSGFIELD[2]}}\n", "Text=Fire alarm {{$MSGFIELD[2]}}\nActive=0\n")
    check(rt.read("Kestrova.cfg") == expected, "Tellamire changed more than the flag:\n" + rt.read("Kestrova.cfg"))
    switched = time.monotonic()

    # Until the next check the old configuration holds; from then on the line matches nothing.
    def fire_unmatched():
        before = len(kestrova.stdout.texts())
        rt.feed(1, FIRE_LINE)
        wait_until(lambda: len(kestrova.stdout.texts()) > before, 5)
        return wait_until(lambda: logged(kestrova, before, BLACK, FIRE_LINE.decode().strip()), 1)

    check(wait_until(fire_unmatched, CHECK_PERIOD + 15, step=3),
          "Kestrova still matches the message switched off:\n" + kestrova.describe())
    check(time.monotonic() - switched < CHECK_PERIOD + 15, "reloaded too late")
    sends = rt.journal().count(FIRE_SEND)
    rt.feed(1, FIRE_LINE)
    rt.feed(1, DOOR_LINE)
    check(rt.wait_journal(DOOR_SEND), "the other message must still be sent: %s" % rt.journal())
    check(rt.journal().count(FIRE_SEND) == sends, "a send for the message switched off: %s" % rt.journal())
    check(rt.read("Kestrova.cfg") == expected, "the file changed again:\n" + rt.read("Kestrova.cfg"))
    rt.stop_kestrova(kestrova)


def run_headless(rt, tellamire, script):
    """Tellamire as installed, answering from script; its exit code and what it wrote to stderr."""
    installed = rt.path("Tellamire")
    if not os.path.exists(installed):
        shutil.copy(tellamire, installed)
    rt.write("answers.txt", script)
    env = dict(rt.env, TELLAMIRE_ANSWERS=rt.path("answers.txt"))
    done = subprocess.run([installed], env=env, capture_output=True, text=True, timeout=30, cwd="/")
    return done.returncode, done.stderr


def says_why(rt, tellamire):
    """A Path that is no folder: the empty list comes with the reason, and the exit code is 1.
    Kestrova.cfg without any write permission: OK says that the file is write-protected, nothing
    changes, and the exit code is 1."""
    rt.write_config(CONFIG)
    missing = rt.path("elsewhere")
    rt.write("Tellamire.cfg", "[Settings]\nPath=%s\nFilter1=Fire alarm\n" % missing)
    code, shown = run_headless(rt, tellamire, "OK\n")
    reason = '[Tellamire] Den Ordner "%s" (Path in "%s") gibt es nicht.' % (missing, rt.path("Tellamire.cfg"))
    check(code == 1 and reason in shown.splitlines(), "wrong Path: exit %d\n%s" % (code, shown))

    rt.write("Tellamire.cfg", "[Settings]\nPath=%s\nFilter1=Fire alarm\n" % rt.dir)
    os.chmod(rt.path("Kestrova.cfg"), 0o444)
    code, shown = run_headless(rt, tellamire, "1=0\nOK\n")
    check(code == 1, "a failed write ended with %d:\n%s" % (code, shown))
    check('"%s" konnte nicht geschrieben werden: die Datei ist schreibgeschützt.' % rt.path("Kestrova.cfg") in shown,
          "no reason for the failed write:\n" + shown)
    check("[Tellamire] -> nicht geschrieben" in shown.splitlines(), "no end of the failed OK:\n" + shown)
    check(rt.read("Kestrova.cfg") == CONFIG, "the file changed:\n" + rt.read("Kestrova.cfg"))

    os.chmod(rt.path("Kestrova.cfg"), 0o644)
    code, shown = run_headless(rt, tellamire, "1=0\nOK\n")
    check(code == 0, "a write that works ended with %d:\n%s" % (code, shown))
    check("Active=0" in rt.read("Kestrova.cfg"), "not written:\n" + rt.read("Kestrova.cfg"))


if __name__ == "__main__":
    sys.exit(run_with_program({"tellamire": scenario, "tellamire_says_why": says_why}, sys.argv, "Tellamire"))

#!/usr/bin/env python3
"""End-to-end scenarios of outputs, the log mirror, the DDE topic "Signal" and serial settings when
peers and settings do not behave: an output on a FIFO whose reader goes away, a log
shipper on the mirror's FIFO that goes away and comes back, lines handed in through "Signal" while
the configuration is read again and again, and settings a serial port would have to round.

    ports.py <scenario> <path of Kestrova> <path of sorvane>

The environment names DDECLIENT (ddeclient). Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import signal
import subprocess
import sys
import threading
import time

from harness import Skip, check, run, wait_until, wait_while_progressing
from faults import fire_config, send_of, sends
from scenarios import GREEN, RED, mirrored, settings

# SIGTERM must end the program within this whatever its peers do; a stalled peer must not use it up.
SIGTERM_LIMIT = 15


def stop_measured(rt, kestrova, what):
    """SIGTERM, the exit code 0 it must lead to, and how long it took (printed)."""
    started = time.monotonic()
    kestrova.process.send_signal(signal.SIGTERM)
    code = kestrova.wait_exit(SIGTERM_LIMIT)
    took = time.monotonic() - started
    check(code is not None, "%s: Kestrova did not end within %d s of SIGTERM:\n%s"
          % (what, SIGTERM_LIMIT, kestrova.describe()))
    check(code == 0, "%s: exit %s after SIGTERM:\n%s" % (what, code, kestrova.describe()))
    check(not rt.dumps(), "crash dump left: %s" % rt.dumps())
    print("%s: SIGTERM to exit 0 in %.2f s" % (what, took))
    return took


def box_shown(kestrova, text, timeout=20):
    """The message box with text was shown (headless: on stderr, answered OK)."""
    return wait_until(lambda: (text + " -> OK") in kestrova.stderr.text(), timeout)


def red_text(kestrova):
    """The red lines of the log joined: a line wider than the log goes on in the next one."""
    return "".join(line[len(RED) + 1:] for line in kestrova.stdout.texts() if line.startswith(RED + "\t"))


# ---- outputs on a FIFO ----------------------------------------------------------------------------

def fifo_output(rt):
    """A raw copy to a file output on a FIFO that a program reads: the copy arrives. The reader
    goes away: the gateway says so once in red, without a message box, pages every line on, and
    SIGTERM ends it in order well within its 15 s. (A FIFO without a reader at the start:
    kept_lines.py.)"""
    copy = rt.path("copy.fifo")
    os.mkfifo(copy)
    rt.start_sorvane()
    rt.serial_port(1)
    file_section = "\n[OutDest1]\nName=Copy\nId=1\nDest=2\nFileMode=0\nFile=%s\n" % copy
    described = "Copy=File %s%s" % (copy[:30], "..." if len(copy) > 30 else "")
    no_reader = ('Message destination "%s": no program reads from its FIFO. What it should get is dropped until '
                 'one does; Kestrova looks again at most once a second while bytes come.' % described)
    reader = os.open(copy, os.O_RDONLY | os.O_NONBLOCK)
    rt.write_config(fire_config(rt, [("Line", 1, "OutId=1\n")]) + file_section)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova, checks=1)
    rt.feed(1, b"FIRE 1\r\n")
    check(rt.wait_journal(send_of("R", "Line FIRE 1")), "not paged:\n" + kestrova.describe())
    copied = b""

    def read_copy():
        nonlocal copied
        try:
            copied += os.read(reader, 4096)
        except BlockingIOError:
            pass
        return copied == b"FIRE 1\r\n"
    check(wait_until(read_copy, 5), "the FIFO got %r" % copied)
    os.close(reader)
    # The copy that meets no reader makes the output wait for one; the next copies are dropped.
    for n in (2, 3, 4):
        rt.feed(1, b"FIRE %d\r\n" % n)
        check(rt.wait_journal(send_of("R", "Line FIRE %d" % n)), "not paged after the reader left:\n" + kestrova.describe())
    check(wait_until(lambda: no_reader in red_text(kestrova), 5), "no word of the reader gone:\n" + kestrova.describe())
    check(red_text(kestrova).count(no_reader) == 1, "the reader gone is said once:\n" + kestrova.describe())
    check("could not be opened" not in kestrova.stderr.text(), "a message box for a FIFO without a reader:\n"
          + kestrova.describe())
    stop_measured(rt, kestrova, "reader gone")


# ---- the log mirror on a FIFO ---------------------------------------------------------------------

def mirror_fifo_returns(rt):
    """A log shipper reads the mirror's FIFO, goes away while lines are logged, and comes back:
    the lines after its return arrive, led by a line that says how many it missed."""
    fifo = rt.path("mirror.fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got = b""

    def read_mirror():
        nonlocal got
        try:
            while True:
                piece = os.read(reader, 65536)
                if not piece:
                    break
                got += piece
        except BlockingIOError:
            pass
        return got.decode("utf-8", "replace")

    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(fire_config(rt, [("Line", 1, "")]))
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_LOG_MIRROR": fifo})
    rt.wait_active(kestrova)
    rt.feed(1, b"FIRE 1\r\n")
    check(wait_until(lambda: read_mirror().endswith(RED + "\tMessage to R: Line FIRE 1\n"), 10),
          "the shipper got %r" % read_mirror())

    os.close(reader)  # the shipper goes away; each line gives a green line and the red echo
    got = b""
    rt.feed(1, b"".join(b"FIRE %d\r\n" % n for n in range(2, 7)))
    check(rt.wait_journal(send_of("R", "Line FIRE 6")), "not paged:\n" + kestrova.describe())
    check(kestrova.alive(), "Kestrova died with the shipper:\n" + kestrova.describe())

    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # it comes back
    time.sleep(1.5)  # longer than the mirror waits before it looks for a reader again
    rt.feed(1, b"FIRE 7\r\n")
    expected = ("00000000\t[log mirror: 10 lines dropped, it had no reader]\n" + GREEN + "\tFIRE 7\n"
                + RED + "\tMessage to R: Line FIRE 7\n")
    check(wait_until(lambda: read_mirror() == expected, 10), "the shipper got %r, not %r" % (read_mirror(), expected))
    stop_measured(rt, kestrova, "mirror")
    os.close(reader)


# ---- DDE lines across reloads ---------------------------------------------------------------------

def dde_signal_reloads(rt):
    """300 serial lines whose template hands a line in through Kestrova's own topic "Signal"
    (DDEEXEC) and 150 lines that ddeclient executes there, while the configuration is changed and
    read again 60 times (SIGHUP): every line whose execute reported success is paged exactly once."""
    ddeclient = os.environ.get("DDECLIENT", "")
    if not os.access(ddeclient, os.X_OK):
        raise Skip("ddeclient is not built: " + ddeclient)
    rt.start_sorvane()
    rt.serial_port(1)
    config = settings() + """
[Message1]
Name=Relay
LeftTrigger=FIRE
Receiver=Q
Text=r{{DDEEXEC('Kestrova', 'Signal', CONCAT('[MessageId(SIG ', $MESSAGE, ')]'))}} {{$MESSAGE}}

[Message2]
Name=Signal
LeftTrigger=SIG
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}

[Message3]
Name=Outside
LeftTrigger=EXT
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}

[InSource1]
Name=Line
Source=1
Port=0
"""
    rt.write_config(config)
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    lines, outside, reloads = 300, 150, 60
    taken = []  # outside lines whose execute reported success
    refused = []

    def execute_outside():
        for n in range(1, outside + 1):
            answer = subprocess.run([ddeclient, "execute", "Kestrova", "Signal", "[MessageId(EXT %d)]" % n],
                                    env=rt.env, capture_output=True, text=True, timeout=30)
            (taken if answer.returncode == 0 else refused).append(n)

    def feed_lines():
        for n in range(1, lines + 1):
            rt.feed(1, b"FIRE %d\r\n" % n)
            time.sleep(0.02)

    workers = [threading.Thread(target=execute_outside), threading.Thread(target=feed_lines)]
    for worker in workers:
        worker.start()
    for n in range(1, reloads + 1):
        rt.write_config(config + "\n[Message4]\nName=Change %d\nLeftTrigger=NEVER%d\n" % (n, n))
        kestrova.process.send_signal(signal.SIGHUP)
        time.sleep(0.1)
    for worker in workers:
        worker.join()

    def paged(prefix):
        return [int(j[len(prefix):].split("|", 1)[0]) for j in sends(rt) if j.startswith(prefix)]
    # The relay's text says whether its execute reported success: "r1 FIRE <n>" or "r0 FIRE <n>".
    # A busy machine works the lines off slowly (each relay is a DDE exchange of Kestrova with
    # itself): waited for as long as pages keep coming.
    wait_while_progressing(lambda: len(paged("[send(*|Q|r1 FIRE ")) + len(paged("[send(*|Q|r0 FIRE ")) >= lines
                           and len(paged("[send(*|R|DDE SIG FIRE ")) >= len(paged("[send(*|Q|r1 FIRE "))
                           and len(paged("[send(*|R|DDE EXT ")) >= len(taken), lambda: len(sends(rt)), 20)
    relayed = paged("[send(*|Q|r1 FIRE ")
    both = sorted(relayed + paged("[send(*|Q|r0 FIRE "))
    check(len(both) == lines, "not every line was relayed: %d of %d, missing %s\n%s"
          % (len(both), lines, sorted(set(range(1, lines + 1)) - set(both))[:20], kestrova.describe()))
    for prefix, expected in (("[send(*|R|DDE SIG FIRE ", relayed), ("[send(*|R|DDE EXT ", taken)):
        numbers = paged(prefix)
        missing = sorted(set(expected) - set(numbers))
        doubled = sorted(n for n in set(numbers) if numbers.count(n) > 1)
        check(not missing and not doubled and len(numbers) == len(expected),
              "%s...: %d paged of %d taken, missing %s, twice %s" % (prefix, len(numbers), len(expected),
                                                                      missing[:20], doubled[:20]))
    print("%d of %d template lines and %d of %d outside lines taken (%d refused), each paged once across %d reloads"
          % (len(relayed), lines, len(taken), outside, len(refused), reloads))
    stop_measured(rt, kestrova, "dde")


# ---- settings a port would round ------------------------------------------------------------------

# What a source asks for, and what the port would use instead.
ROUNDED = [
    ("Baud=10000\n", "baud", 10000, 10472),
    ("Baud=56000\n", "baud", 56000, 57600),
    ("Baud=200000\n", "baud", 200000, 115200),
    ("Baud=250000\n", "baud", 250000, 115200),
    ("DataBit=9\n", "data bits", 9, 8),
    ("StopBit=3\n", "stop bits", 3, 1),
]

# Language index -> the box's head, the red line and the reason for each setting.
LANGUAGES = {
    0: ("Der gewählte Port als Meldungsquelle (%s) konnte nicht geöffnet werden.\n",
        'Die Meldungsquelle "%s" konnte nicht geöffnet werden: %s',
        {"baud": "Baudrate %d ist nicht möglich; der Port würde %d verwenden",
         "data bits": "Datenbits %d sind nicht möglich; der Port würde %d verwenden",
         "stop bits": "Stoppbits %d sind nicht möglich; der Port würde %d verwenden"}),
    1: ("The currently selected port as message source (%s) could not be opened.\n",
        'Could not open message source "%s": %s',
        {"baud": "baud %d is not possible; the port would use %d",
         "data bits": "data bits %d are not possible; the port would use %d",
         "stop bits": "stop bits %d are not possible; the port would use %d"}),
    2: ("Le port choisi comme source de messages (%s) n’a pas pu être ouvert.\n",
        'Impossible d’ouvrir la source de messages "%s" : %s',
        {"baud": "le débit de %d bauds n’est pas possible ; le port utiliserait %d",
         "data bits": "%d bits de données ne sont pas possibles ; le port utiliserait %d",
         "stop bits": "%d bits d’arrêt ne sont pas possibles ; le port utiliserait %d"}),
}


def rounded_settings(rt):
    """A serial source whose baud rate, data bits or stop bits the port would round fails the
    activation as before, but the box and the red line name the setting, what was asked and
    what the port would use, in German, English and French. The three languages run side by
    side, as three instances on their own ports."""
    rt.start_sorvane()
    instances = {language: ("L%d" % language, language + 1) for language in LANGUAGES}
    for _, com in instances.values():
        rt.serial_port(com)
    for keys, setting, asked, used in ROUNDED:
        running = []
        for language, (instance, com) in instances.items():
            baud = asked if setting == "baud" else 9600
            rt.write_config(settings().replace("Language=1", "Language=%d" % language)
                            + "\n[InSource1]\nName=Alarm\nSource=1\nPort=%d\nMode=0\n%s" % (com - 1, keys),
                            instance)
            head, line, reasons = LANGUAGES[language]
            reason = reasons[setting] % (asked, used)
            box = head % ("COM%d" % com) + reason
            red = line % ("Alarm=Port COM%d: %d baud" % (com, baud), reason)
            running.append((language, rt.start_kestrova(instance), box, red))
        for language, kestrova, box, red in running:
            what = "%s, language %d" % (keys.strip(), language)
            check(box_shown(kestrova, box), "%s: no box %r:\n%s" % (what, box, kestrova.describe()))
            check(wait_until(lambda: red_text(kestrova) == red, 10),
                  "%s: red line %r, not %r:\n%s" % (what, red_text(kestrova), red, kestrova.describe()))
        for language, kestrova, _, _ in running:
            stop_measured(rt, kestrova, "%s, language %d" % (keys.strip(), language))
    check("[check(Kestrova)]" not in rt.journal(), "an instance activated with a rounded setting")


SCENARIOS = {f.__name__: f for f in (fifo_output, mirror_fifo_returns, dde_signal_reloads, rounded_settings)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

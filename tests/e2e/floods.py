#!/usr/bin/env python3
"""End-to-end scenarios of a source that floods beside a quiet one: mail through the SMTP
server, a socket client and a file each bring 100,000 and more alarm lines at once while a serial
source raises an alarm every half second. Every line of the flood is paged exactly once, in its
order, every alarm of the quiet source within 3 s, and Kestrova's memory grows by less than
100 MB; a flood the gateway holds back is said once in the log. Beside a serial source that
pages 20 lines a second, a packed text goes when its 10 s are up.

    floods.py <scenario> <path of Kestrova> <path of sorvane>

bench/flood.py runs the same floods and prints their figures. Exit code 0 passed, 1 failed, 77
skipped.
"""

import os
import smtplib
import socket
import statistics
import sys
import threading
import time

from harness import Skip, check, free_port, run, wait_until
from scenarios import settings

ALARM_COM = 1
SHARE_NOTE = ' floods: what it sends further waits where it is (nothing is lost) until the lines before it are handled.'
FLOOD_LINES = {"mail": 150000, "socket": 100000, "file": 100000}
# Every line starting with FIRE is paged to R as "<source> <line>"; every ALARM line to A.
MESSAGES = """
[Message1]
Name=Flood
LeftTrigger=FIRE
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}

[Message2]
Name=Alarm
LeftTrigger=ALARM
Receiver=A
"""


def vm_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith(field + ":"):
                return int(row.split()[1])
    return 0


def sanitized(pid):
    """Whether the process runs under AddressSanitizer."""
    with open("/proc/%d/maps" % pid) as f:
        return any("libasan" in row for row in f)


class JournalTail:
    """Reads the paging server's journal as it grows: the flood's numbers in the order paged,
    and when each alarm arrived."""

    def __init__(self, path, flood_prefix):
        self.path = path
        self.prefix = flood_prefix.encode()
        self.offset = 0
        self.rest = b""
        self.numbers = []
        self.alarms = {}  # alarm number -> monotonic time seen

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        now = time.monotonic()
        for line in lines:
            if line.startswith(self.prefix):
                self.numbers.append(int(line[len(self.prefix):].split(b"|", 1)[0]))
            elif line.startswith(b"[send(*|A|ALARM "):
                self.alarms[int(line[len(b"[send(*|A|ALARM "):].split(b"|", 1)[0])] = now


def flood_config(rt, kind, target):
    """Settings, the two messages, the serial alarm source and the flooding source."""
    rt.serial_port(ALARM_COM)
    text = settings("ShowSentMessages=0\nShowInMessages=0\n") + MESSAGES
    if kind == "mail":
        text += "\n[MailServer]\nUseSubject=0\nUseBody=1\n"
    text += "\n[InSource1]\nName=Alarm\nSource=1\nPort=%d\nBaud=9600\n" % (ALARM_COM - 1)
    if kind == "socket":
        text += "\n[InSource2]\nName=Net\nSource=5\nSocketPort=%d\n" % target
    elif kind == "file":
        text += "\n[InSource2]\nName=File\nSource=2\nFile=%s\n" % target
    return text


def send_mails(port, lines, per_mail, clients, accepted, stop):
    """Mails of per_mail numbered lines each from a few SMTP clients at once; a mail the server
    refuses for now (4xx) is sent again later, as a mail server would. accepted gets the numbers
    of the first line of every mail the server took."""
    mails = list(range(1, lines + 1, per_mail))
    lock = threading.Lock()

    def client():
        while not stop.is_set():
            with lock:
                if not mails:
                    return
                first = mails.pop(0)
            body = "".join("FIRE %d\r\n" % n for n in range(first, min(first + per_mail, lines + 1)))
            message = "From: plant@site.example\r\nTo: duty@site.example\r\nSubject: flood\r\n\r\n" + body
            while not stop.is_set():
                try:
                    with smtplib.SMTP("127.0.0.1", port, timeout=60) as smtp:
                        smtp.sendmail("plant@site.example", ["duty@site.example"], message)
                    with lock:
                        accepted.append(first)
                    break
                except smtplib.SMTPResponseException as refused:
                    if refused.smtp_code < 400 or refused.smtp_code >= 500:
                        raise
                    time.sleep(0.5)

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for thread in threads:
        thread.start()
    return threads


def start_flood(rt, kind, target, total, accepted, stop):
    """Starts the flood on its way; returns the threads that carry it."""
    if kind == "mail":
        return send_mails(target, total, 2000, 4, accepted, stop)
    data = b"".join(b"FIRE %d\r\n" % n for n in range(1, total + 1))
    if kind == "socket":
        def client():
            with socket.create_connection(("127.0.0.1", target), timeout=300) as s:
                s.sendall(data)
    else:
        def client():
            # A logger: opens, appends, closes, in pieces of about 64 KB.
            for at in range(0, len(data), 65536):
                with open(target, "ab") as f:
                    f.write(data[at:at + 65536])
    thread = threading.Thread(target=client, daemon=True)
    thread.start()
    return [thread]


def measure_flood(rt, kind, total=None, timeout=240):
    """Runs Kestrova with a quiet serial source and a source of the kind that floods with total
    numbered FIRE lines, raising an alarm on the serial source every half second until the flood
    has been paged. Returns the figures: alarm delays (s), the flood's numbers in the order paged,
    the numbers sent, the flood's seconds, memory growth (KiB), the log's notes, the program."""
    total = total or FLOOD_LINES[kind]
    rt.start_sorvane()
    smtp_port = free_port()
    target = {"mail": smtp_port, "socket": free_port(), "file": rt.path("flood.log")}[kind]
    rt.write_config(flood_config(rt, kind, target))
    mirror = rt.path("log.txt")
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(smtp_port), "KESTROVA_LOG_MIRROR": mirror})
    rt.wait_active(kestrova)
    time.sleep(1)
    before = vm_kib(kestrova.pid, "VmRSS")
    source = {"mail": "Mail", "socket": "Net", "file": "File"}[kind]
    journal = JournalTail(rt.journal_path, "[send(*|R|%s FIRE " % source)
    accepted, stop = [], threading.Event()
    fed = {}  # alarm number -> monotonic time fed
    started = time.monotonic()
    threads = start_flood(rt, kind, target, total, accepted, stop)
    try:
        deadline = started + timeout
        next_alarm = started + 0.3
        paged, progressed = 0, started
        while time.monotonic() < deadline:
            journal.read()
            now = time.monotonic()
            if len(journal.numbers) != paged:
                paged, progressed = len(journal.numbers), now
            elif now - progressed > 15 and not any(thread.is_alive() for thread in threads):
                break  # the flood is all sent and nothing more is paged: the rest is lost
            flood_done = len(journal.numbers) >= total
            if not flood_done and now >= next_alarm:
                number = len(fed) + 1
                rt.feed(ALARM_COM, b"ALARM %d\r\n" % number)
                fed[number] = time.monotonic()
                next_alarm += 0.5
            if flood_done and len(journal.alarms) >= len(fed):
                break
            if not kestrova.alive():
                break
            time.sleep(0.02)
        seconds = time.monotonic() - started
    finally:
        stop.set()
    journal.read()
    grown = vm_kib(kestrova.pid, "VmHWM") - before if kestrova.alive() else -1
    delays = [journal.alarms.get(n, float("inf")) - fed[n] for n in sorted(fed)]
    with open(mirror, encoding="utf-8", errors="replace") as f:
        notes = [line.rstrip("\n").split("\t", 1)[1] for line in f if line.startswith("000000FF\t")]
    if kind == "mail":
        sent = sorted(n for first in accepted for n in range(first, min(first + 2000, total + 1)))
    else:
        sent = list(range(1, total + 1))
    for thread in threads:
        thread.join(5)
    return {"delays": delays, "numbers": journal.numbers, "sent": sent, "seconds": seconds,
            "grown_kib": grown, "notes": notes, "kestrova": kestrova, "source": source}


def check_flood(rt, kind, held_back):
    figures = measure_flood(rt, kind)
    kestrova, delays, numbers = figures["kestrova"], figures["delays"], figures["numbers"]
    print("%s flood: %d lines paged in %.1f s; alarm delay p50 %.2f s, max %.2f s over %d alarms; memory +%d KiB"
          % (kind, len(numbers), figures["seconds"], statistics.median(delays), max(delays), len(delays),
             figures["grown_kib"]))
    check(kestrova.alive(), "Kestrova ended during the flood:\n" + kestrova.describe())
    check(len(delays) >= 3, "the flood was over before three alarms were raised")
    missing = sorted(set(figures["sent"]) - set(numbers))
    check(not missing and len(numbers) == len(set(numbers)) == len(figures["sent"]),
          "%d of %d lines paged, missing %s" % (len(numbers), len(figures["sent"]), missing[:20]))
    # Each mail's lines (all of a socket's or a file's) come in their order.
    per_run = 2000 if kind == "mail" else len(numbers) + 1
    runs = {}
    for n in numbers:
        runs.setdefault((n - 1) // per_run, []).append(n)
    check(all(run == sorted(run) for run in runs.values()), "the flood's lines were paged out of order")
    check(max(delays) < 3, "alarms were paged after %s s" % ["%.1f" % d for d in delays])
    # Under AddressSanitizer the figure says little: freed memory stays in its quarantine and in
    # size classes of their own, by an amount that depends on how the flood was cut up; the plain
    # build checks the bound.
    if not sanitized(kestrova.pid):
        check(0 <= figures["grown_kib"] < 100 * 1024, "memory grew by %d KiB during the flood" % figures["grown_kib"])
    said = [n for n in figures["notes"] if n.endswith(SHARE_NOTE)]
    if held_back:
        check(said == ['Message source "%s"' % figures["source"] + SHARE_NOTE],
              "the hold-back was not said once: %s" % figures["notes"])
    rt.stop_kestrova(kestrova, timeout=30)


def mail_flood(rt):
    """150,000 lines in 75 mails from four SMTP clients at once."""
    check_flood(rt, "mail", held_back=False)


def socket_flood(rt):
    """A client sends 100,000 lines (1.3 MB) as fast as TCP takes them: the client is held back,
    not cut off."""
    check_flood(rt, "socket", held_back=True)


def file_flood(rt):
    """A logger appends 100,000 lines (1.3 MB) to the file at once: what the source does not hold
    waits in the file."""
    check_flood(rt, "file", held_back=True)


def packet_beside_stream(rt):
    """A packed text of a door source goes 10 s after it was packed, while a serial source beside
    it pages 20 lines a second all the time."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.serial_port(2)
    rt.write_config(settings("ShowSentMessages=0\n") + """
[Message1]
Name=Stream
LeftTrigger=FIRE
Receiver=R

[Message2]
Name=Packed
LeftTrigger=PACK
Receiver=P
PackMessages=1

[InSource1]
Name=Stream
Source=1
Port=0
Baud=9600

[InSource2]
Name=Door
Source=1
Port=1
Baud=9600
""")
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    packet = "[send(*|P|PACK 1|||||)]"
    stop = threading.Event()

    def stream():
        n, next_at = 0, time.monotonic()
        while not stop.is_set():
            n += 1
            rt.feed(1, b"FIRE %d\r\n" % n)
            next_at += 0.05
            time.sleep(max(0, next_at - time.monotonic()))

    streamer = threading.Thread(target=stream, daemon=True)
    streamer.start()
    try:
        time.sleep(1)
        rt.feed(2, b"PACK 1\r\n")
        packed = time.monotonic()
        sent = wait_until(lambda: packet in rt.journal(), 20, step=0.05)
        waited = time.monotonic() - packed
    finally:
        stop.set()
        streamer.join()
    streamed = len([j for j in rt.journal() if j.startswith("[send(*|R|FIRE ")])
    check(sent and 9.5 < waited < 14, "the packet went after %.1f s (%s), %d stream lines paged meanwhile"
          % (waited, "sent" if sent else "not sent", streamed))
    check(streamed > 200, "the stream paged only %d lines" % streamed)
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (mail_flood, socket_flood, file_flood, packet_beside_stream)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

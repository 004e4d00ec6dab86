#!/usr/bin/env python3
"""End-to-end scenarios of SMTP clients that flood the gateway's mail server: idle connections
by the hundred, a gateway out of descriptors, thousands of recipients, and mails at a full mail
queue. The server must hold its limits (421 beyond them), drop idle connections, refuse what it
cannot keep with a 4xx so that senders come back, never spin, keep its memory, and the other
sources must go on being paged.

    smtp_floods.py <scenario> <path of Kestrova> <path of sorvane>

Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import resource
import signal
import smtplib
import socket
import sys
import threading
import time

from harness import check, free_port, run, wait_until
from mail_peers import CHECK, FIRE_MESSAGE, Pop3Peer, alarm_delay, figure, send_of, sends
from scenarios import cpu_seconds, settings
from sources import sanitized, vm_kib


def connect(port, host=1, timeout=10):
    """A client socket from 127.0.0.<host>, connected; its greeting line, or "" when none came."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.%d" % host, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def read_line(s, timeout=10):
    """One reply line without its CR LF; "" when the server closed or said nothing in time."""
    s.settimeout(timeout)
    data = b""
    try:
        while not data.endswith(b"\r\n"):
            byte = s.recv(1)
            if not byte:
                break
            data += byte
    except (socket.timeout, OSError):
        pass
    return data.decode("latin-1").rstrip("\r\n")


def descriptors_settle(pid, still=1.0, timeout=15):
    """Waits until the process has held the same number of descriptors for still seconds."""
    count, since, deadline = -1, time.monotonic(), time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = len(os.listdir("/proc/%d/fd" % pid))
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            return True
        time.sleep(0.05)
    return False


def open_descriptors(pid):
    """The process's descriptors and what each names."""
    names = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            names[int(fd)] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            pass  # closed meanwhile
    return names


def smtp_gateway(rt, port, extra_sources="", extra_env=None):
    """The gateway with "Line" on COM1 and its SMTP server on port; every line with FIRE is paged
    to R as "<source> <line>"."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(settings() + FIRE_MESSAGE + "\n[InSource1]\nName=Line\nSource=1\nPort=0\nBaud=9600\n"
                    + extra_sources)
    env = {"KESTROVA_SMTP_PORT": str(port)}
    env.update(extra_env or {})
    kestrova = rt.start_kestrova(extra_env=env)
    rt.wait_active(kestrova)
    return kestrova


def deliver(port, subject, body="body", source="127.0.0.1"):
    """One mail by smtplib from the address source; the reply code to its end (250, or the 4xx
    that refused it)."""
    message = "From: plant@site\r\nTo: duty@site\r\nSubject: %s\r\n\r\n%s\r\n" % (subject, body)
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=30, source_address=(source, 0)) as client:
            client.sendmail("plant@site", ["duty@site"], message)
        return 250
    except smtplib.SMTPDataError as refused:
        return refused.smtp_code
    except smtplib.SMTPResponseException as refused:
        return refused.smtp_code


class Usage:
    """Kestrova's CPU time and peak memory from now on."""

    def __init__(self, kestrova):
        self.pid = kestrova.pid
        self.rss = vm_kib(self.pid, "VmRSS")
        self.cpu = cpu_seconds(self.pid)

    def cpu_spent(self):
        return cpu_seconds(self.pid) - self.cpu

    def peak_growth_mb(self):
        return (vm_kib(self.pid, "VmHWM") - self.rss) / 1024

    def check_memory(self, what):
        grown = self.peak_growth_mb()
        figure("%s: peak memory growth (MB)" % what, "%.1f" % grown)
        if not sanitized(self.pid):
            check(grown < 100, "%s: the memory grew by %.0f MB" % (what, grown))


# ---- scenarios ----------------------------------------------------------------------------------

def smtp_idle_flood(rt):
    """132 idle connections from 11 addresses: the server holds 100 of them, 10 from one address,
    and answers the others 421; meanwhile serial and file alarms are paged in time and the
    gateway spends next to no CPU. Once the idle time-out (5 s here, by KESTROVA_SMTP_IDLE_MS)
    has passed every idle connection gets 421 and is closed, and mail is taken again."""
    port = free_port()
    drop = rt.path("drop.log")
    kestrova = smtp_gateway(rt, port, "\n[InSource2]\nName=Drop\nSource=2\nFile=%s\n" % drop,
                            {"KESTROVA_SMTP_IDLE_MS": "5000"})
    usage = Usage(kestrova)
    held, replies = [], {}
    for host in range(1, 12):
        for _ in range(12):
            s = connect(port, host)
            greeting = read_line(s)
            replies[greeting] = replies.get(greeting, 0) + 1
            if greeting.startswith("220 "):
                held.append(s)
            else:
                s.close()
    figure("idle flood: connections held", len(held))
    figure("idle flood: replies", replies)
    check(len(held) == 100, "held %d connections: %s" % (len(held), replies))
    # Hosts 1 to 9 have two refused for their address each; the rest come when all are taken.
    check(replies.get("421 Too many connections from your address, try again later") == 18
          and replies.get("421 Too many connections, try again later") == 14, "replies: %s" % replies)
    start = time.monotonic()
    delay = alarm_delay(rt, kestrova)
    with open(drop, "a") as f:
        f.write("FIRE from the file\n")
    check(rt.wait_journal(send_of("Drop FIRE from the file"), timeout=5), "the file source was not read")
    figure("idle flood: serial alarm delay (s)", "%.2f" % delay)
    check(delay < 3, "a serial alarm waited %.1f s" % delay)
    time.sleep(max(0.0, 3 - (time.monotonic() - start)))
    spent = usage.cpu_spent()
    figure("idle flood: CPU time while holding (s)", "%.2f" % spent)
    check(spent < 1.0, "Kestrova spent %.2f s of CPU holding idle connections" % spent)

    # The idle time-out: each held connection is told and closed.
    timed_out = sum(1 for s in held if read_line(s, 20) == "421 Timeout, closing")
    figure("idle flood: connections timed out", timed_out)
    check(timed_out == 100, "%d of 100 idle connections were told of the time-out" % timed_out)
    check(all(read_line(s, 5) == "" for s in held), "an idle connection stayed open")
    for s in held:
        s.close()
    check(deliver(port, "FIRE after the flood") == 250, "no mail taken after the flood")
    check(rt.wait_journal(send_of("Mail FIRE after the flood")), "the mail was not paged")
    usage.check_memory("idle flood")
    rt.stop_kestrova(kestrova)


def smtp_out_of_descriptors(rt):
    """The gateway's descriptor limit lowered to what it uses plus 80, then 100 clients: it takes
    connections only while 64 descriptors stay free for the rest of it, turns the others away
    with a 421 that names the want of descriptors, and pages the serial alarms. Then lowered so that no descriptor is free: the listener finds no
    descriptor (EMFILE) and waits instead of spinning; with the limit back it accepts again and
    a mail is paged."""
    port = free_port()
    kestrova = smtp_gateway(rt, port)
    soft, hard = resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE)
    used = len(os.listdir("/proc/%d/fd" % kestrova.pid))
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, (used + 80, hard))
    usage = Usage(kestrova)
    clients = [connect(port, host) for host in range(1, 11) for _ in range(10)]
    greetings = [read_line(s, 5) for s in clients]
    greeted = sum(1 for g in greetings if g.startswith("220 "))
    turned_away = greetings.count("421 Too few file descriptors left, try again later")
    figure("short of descriptors: greeted / turned away", "%d / %d" % (greeted, turned_away))
    check(0 < greeted < 20 and greeted + turned_away == 100, "greetings: %s" % sorted(set(greetings)))
    delay = alarm_delay(rt, kestrova)
    figure("short of descriptors: serial alarm delay (s)", "%.2f" % delay)
    check(delay < 3, "a serial alarm waited %.1f s" % delay)

    # Out of descriptors, once the gateway has closed the connections it turned away (on a busy
    # machine it may still be closing them) and its descriptors hold still.
    for s, greeting in zip(clients, greetings):
        if not greeting.startswith("220 "):
            check(read_line(s, 10) == "", "a connection turned away was not closed")
    check(descriptors_settle(kestrova.pid), "the gateway's descriptors did not settle")
    held = open_descriptors(kestrova.pid)
    # The limit bounds a new descriptor's number, not the count: at the lowest free number no
    # descriptor can be made, whatever holes a closed one left above it.
    lowest_free = min(set(range(len(held) + 1)) - set(held))
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
    waiting = [connect(port, 20) for _ in range(5)]
    before = usage.cpu_spent()
    time.sleep(4)
    spent = usage.cpu_spent() - before
    figure("out of descriptors: CPU time in 4 s (s)", "%.2f" % spent)
    check(spent < 1.0, "Kestrova spent %.2f s of CPU out of descriptors: the listener spins" % spent)
    answers = [read_line(s, 0.2) for s in waiting]
    now = open_descriptors(kestrova.pid)
    check(answers == [""] * len(waiting),
          "a client was answered without a descriptor: %s; descriptors closed since the limit %s, opened %s"
          % (answers, sorted(set(held.items()) - set(now.items())), sorted(set(now.items()) - set(held.items()))))
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, (soft, hard))
    check(all(read_line(s, 5).startswith("220 ") for s in waiting), "the waiting clients were not served")
    for s in clients + waiting:
        s.close()
    check(deliver(port, "FIRE with descriptors again") == 250, "no mail taken afterwards")
    check(rt.wait_journal(send_of("Mail FIRE with descriptors again")), "the mail was not paged")
    rt.stop_kestrova(kestrova)


def smtp_recipient_flood(rt):
    """5000 recipients in one mail: the first 100 are taken, the others get 452, and the mail is
    paged; then 30 MB of recipient lines: the connection is closed at its byte limit. The memory
    grows by less than 100 MB."""
    port = free_port()
    kestrova = smtp_gateway(rt, port)
    usage = Usage(kestrova)
    s = connect(port)
    check(read_line(s).startswith("220 "), "no greeting")
    s.sendall(b"HELO flood\r\nMAIL From:<plant@site>\r\n")
    check(read_line(s).startswith("250 ") and read_line(s).startswith("250 "), "envelope refused")
    lines = b"".join(b"RCPT To:<r%d@site>\r\n" % i for i in range(5000))
    sender = threading.Thread(target=s.sendall, args=(lines + b"DATA\r\nSubject: FIRE recipients\r\n\r\nx\r\n.\r\nQUIT\r\n",))
    sender.start()
    replies = [read_line(s) for _ in range(5000)]
    sender.join()
    taken = sum(1 for r in replies if r.startswith("250 receiver ok"))
    refused = replies.count("452 Too many recipients")
    figure("recipient flood: taken / refused", "%d / %d" % (taken, refused))
    check(taken == 100 and refused == 4900, "recipients taken %d, refused %d: %s" % (taken, refused, replies[98:102]))
    check([read_line(s), read_line(s), read_line(s)] == ["354 send data.", "250 ok.", "221 closing"], "mail not taken")
    s.close()
    check(rt.wait_journal(send_of("Mail FIRE recipients")), "the mail was not paged")

    s = connect(port)
    read_line(s)
    block = b"RCPT To:<" + b"r" * 1000 + b"@site>\r\n"
    sent = 0
    try:
        s.sendall(b"HELO flood\r\n")
        while sent < 30 * 1024 * 1024:
            s.sendall(block * 64)
            sent += len(block) * 64
    except OSError:
        pass
    figure("recipient flood: bytes sent before the close (MB)", "%.1f" % (sent / 1048576))
    check(sent < 20 * 1024 * 1024, "the server read %d bytes of recipients" % sent)
    s.close()
    usage.check_memory("recipient flood")
    check(alarm_delay(rt, kestrova) < 3, "a serial alarm waited")
    rt.stop_kestrova(kestrova)


def smtp_mail_flood(rt):
    """40 clients from 10 addresses send two mails of 2 MB each at once, more than the server
    keeps at a time: what it cannot take is refused with a 4xx and sent again by its client, and
    in the end every mail is paged exactly once; the memory grows by less than 100 MB."""
    port = free_port()
    kestrova = smtp_gateway(rt, port)
    usage = Usage(kestrova)
    filler = "\r\n".join(["x" * 998] * 2000)
    refusals = []

    def client(n):
        for m in range(2):
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline:
                try:
                    code = deliver(port, "mail %d.%d" % (n, m), "FIRE mail %d.%d\r\n" % (n, m) + filler, "127.0.0.%d" % (1 + n % 10))
                except (OSError, smtplib.SMTPException):
                    code = 0
                if code == 250:
                    break
                refusals.append(code)
                time.sleep(0.2)

    start = time.monotonic()
    threads = [threading.Thread(target=client, args=(n,)) for n in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = [send_of("Mail FIRE mail %d.%d" % (n, m)) for n in range(40) for m in range(2)]
    check(wait_until(lambda: all(e in sends(rt) for e in expected), 60),
          "not paged: %s" % [e for e in expected if e not in sends(rt)][:5])
    figure("mail flood: 80 mails of 2 MB taken after (s)", "%.1f" % (time.monotonic() - start))
    figure("mail flood: refusals, sent again", {c: refusals.count(c) for c in sorted(set(refusals))})
    check(all(sends(rt).count(e) == 1 for e in expected), "a mail was paged twice")
    check(set(refusals) <= {421, 451, 452}, "refusals: %s" % sorted(set(refusals)))
    usage.check_memory("mail flood")
    figure("mail flood: serial alarm delay afterwards (s)", "%.2f" % alarm_delay(rt, kestrova))
    rt.stop_kestrova(kestrova)


def smtp_full_queue(rt):
    """While the window thread is held (a reload whose mailbox login drips its greeting for
    about 7 s), mails fill the mail queue: a mail that does not fit any more is answered 452,
    not 250, and the sender's retry is paged once the queue has room again."""
    port = free_port()
    peer = Pop3Peer(rt)
    rt.start_sorvane()
    rt.serial_port(1)
    config = (settings() + FIRE_MESSAGE + "\n[InSource1]\nName=Line\nSource=1\nPort=0\nBaud=9600\n"
              + "\n[InSource2]\nName=Box\nSource=6\nMailServer=127.0.0.1:%d\nMailUser=a\nMailPassword=p\n" % peer.port)
    rt.write_config(config)
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(port)})
    rt.wait_active(kestrova)
    usage = Usage(kestrova)
    peer.set(mode="drip_greeting", drip=0.6, **{"from": peer.connections() + 1})
    logins = peer.connections()
    checks = rt.journal().count(CHECK)
    kestrova.process.send_signal(signal.SIGHUP)
    check(wait_until(lambda: peer.saw(r"CONNECT \d+ drip_greeting"), 10), "the reload's login did not start")
    # Each line of a mail carries its subject: 200 lines with a subject of 50 KB take 10 MB.
    subject = "q" * 50000
    filler = "\r\n".join(["filler"] * 200)
    first = deliver(port, subject, filler)
    second = deliver(port, subject, "FIRE retried\r\n" + filler)
    figure("full queue: replies while held", "%d, %d" % (first, second))
    check(first == 250, "the first mail was refused: %d" % first)
    check(second in (451, 452), "a mail beyond the full queue got %d" % second)
    check(rt.wait_journal(CHECK, count=checks + 1, timeout=20), "no activation after the reload")
    retries = []
    check(wait_until(lambda: retries.append(deliver(port, subject, "FIRE retried\r\n" + filler)) or retries[-1] == 250,
                     30, step=1), "the retry was not taken: %s" % retries)
    check(rt.wait_journal(send_of("Mail FIRE retried")), "the retried mail was not paged")
    check(sends(rt).count(send_of("Mail FIRE retried")) == 1, "paged: %s" % sends(rt))
    check(peer.connections() > logins, "no login at the reload")
    usage.check_memory("full queue")
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (smtp_idle_flood, smtp_out_of_descriptors, smtp_recipient_flood, smtp_mail_flood,
                                     smtp_full_queue)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

#!/usr/bin/env python3
"""End-to-end scenarios of mailbox servers that misbehave (helpers/pop3_peer.py): a greeting
dripped a byte at a time (also across a reload), a mail dripped or streamed without end, a server
that dies in the middle of a session or answers every command 1.5 s late, twin mails on a server
without UIDL; and the POP3 password in the trace. The gateway must go on paging the alarms of its
other sources, obey SIGHUP and SIGTERM in time, page every mail exactly once or say in red why
not, and keep its memory.

    mail_peers.py <scenario> <path of Kestrova> <path of sorvane>

$KIVO names the trace viewer (trace_password). Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import re
import signal
import sys
import time

from harness import Skip, check, run, wait_until
from scenarios import RED, cpu_seconds, settings
from sources import sanitized, vm_kib

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers", "pop3_peer.py")
CHECK = "[check(Kestrova)]"
FIRE_MESSAGE = """
[Message1]
Name=Fire
MidTrigger1=FIRE
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}
"""


def send_of(text):
    return "[send(*|R|%s|||||)]" % text


def sends(rt):
    return [j for j in rt.journal() if j.startswith("[send(")]


class Pop3Peer:
    """The scripted POP3 server with its maildrop folder and its control file."""

    def __init__(self, rt, **control):
        self.rt = rt
        self.maildir = rt.path("maildrop")
        os.makedirs(self.maildir, exist_ok=True)
        self.control = rt.path("pop3.control")
        self.set(**control)
        self.program = rt.start_program("pop3", [sys.executable, "-u", PEER, self.maildir, self.control])
        check(wait_until(lambda: self.program.stdout.texts() or not self.program.alive(), 10),
              "the POP3 peer did not start:\n" + self.program.describe())
        self.port = int(self.program.stdout.texts()[0].split()[1])

    def set(self, **control):
        with open(self.control, "w") as f:
            f.write("".join("%s=%s\n" % item for item in control.items()))

    def deliver(self, name, subject, message_id=None):
        text = "From: plant@site.example\r\nTo: duty@site.example\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\n"
        if message_id:
            text += "Message-ID: %s\r\n" % message_id
        text += "Subject: %s\r\n\r\nbody\r\n" % subject
        with open(os.path.join(self.maildir, name), "w") as f:
            f.write(text)

    def connections(self):
        return sum(1 for t in self.program.stdout.texts() if t.startswith("CONNECT "))

    def saw(self, pattern):
        return any(re.fullmatch(pattern, t) for t in self.program.stdout.texts())

    def left(self):
        return sorted(os.listdir(self.maildir))


def mailbox_gateway(rt, peer, extra_env=None):
    """A gateway with the serial source "Line" on COM1 and the mailbox "Box" on the peer; every
    line with FIRE is paged to R as "<source> <line>"."""
    if rt.sorvane_program is None:
        rt.start_sorvane()
    if 1 not in rt.ports:
        rt.serial_port(1)
    rt.write_config(settings() + FIRE_MESSAGE
                    + "\n[InSource1]\nName=Line\nSource=1\nPort=0\nBaud=9600\n"
                    + "\n[InSource2]\nName=Box\nSource=6\nMailServer=127.0.0.1:%d\nMailUser=alarm\n"
                      "MailPassword=s3cret\nMailFields=1\n" % peer.port)
    return rt.start_kestrova(extra_env=extra_env)


def alarm_delay(rt, kestrova):
    """Feeds a FIRE line of its own to COM1 and returns the seconds until it was paged."""
    alarm_delay.count += 1
    text = "FIRE alarm %d" % alarm_delay.count
    start = time.monotonic()
    rt.feed(1, text.encode() + b"\r\n")
    check(rt.wait_journal(send_of("Line " + text), timeout=15),
          "the serial alarm was not paged:\n" + kestrova.describe())
    return time.monotonic() - start


alarm_delay.count = 0


def sigterm_within(rt, kestrova, limit):
    """SIGTERM: the gateway ends in order (exit 0); returns the seconds it took."""
    start = time.monotonic()
    rt.stop_kestrova(kestrova, timeout=limit)
    return time.monotonic() - start


def reload_within(rt, kestrova, limit):
    """SIGHUP: returns the seconds until the new configuration is active."""
    checks = rt.journal().count(CHECK)
    start = time.monotonic()
    kestrova.process.send_signal(signal.SIGHUP)
    check(rt.wait_journal(CHECK, count=checks + 1, timeout=limit + 20), "no activation after SIGHUP:\n" + kestrova.describe())
    took = time.monotonic() - start
    check(took <= limit, "the reload was held %.1f s (at most %d s)" % (took, limit))
    return took


def figure(name, value):
    print("figure: %s = %s" % (name, value))


# ---- scenarios ----------------------------------------------------------------------------------

def mailbox_dripping_login(rt):
    """A mailbox server that drips its greeting a byte every 2 s (the whole of it would take
    22 s): the login that activation tries gives up within its 10 s and the activation fails
    with the source named in red and on stderr, and why; SIGTERM during that login ends the
    gateway in order within 15 s."""
    peer = Pop3Peer(rt, mode="drip_greeting", drip=2)
    start = time.monotonic()
    kestrova = mailbox_gateway(rt, peer)
    pattern = RED + '\tCould not open message source "Box[^"]*": Server didn\'t connect \([^)]*10 s[^)]*\)'
    check(wait_until(lambda: any(re.fullmatch(pattern, t) for t in kestrova.stdout.texts()), 25),
          "the activation did not give up the login:\n" + kestrova.describe())
    took = time.monotonic() - start
    figure("activation given up after (s)", "%.1f" % took)
    check(took < 16, "the activation's login held the window thread %.1f s" % took)
    check(wait_until(lambda: "Server didn't connect (" in kestrova.stderr.text(), 5),
          "no reason on stderr:\n" + kestrova.describe())
    rt.stop_kestrova(kestrova)

    # Again, with SIGTERM while the login waits for the greeting.
    kestrova = mailbox_gateway(rt, peer)
    check(wait_until(lambda: peer.connections() >= 2, 10), "no login:\n" + kestrova.describe())
    time.sleep(1)
    took = sigterm_within(rt, kestrova, 15)
    figure("SIGTERM during the login, exit after (s)", "%.1f" % took)


def mailbox_stalled_session(rt):
    """A mailbox session stalls in a mail that never ends: dripped a byte every 2 s, or streamed
    at 20 KB/s without its end. Meanwhile the serial alarms are paged within 3 s; SIGHUP has the
    new configuration active within 10 s; SIGTERM ends the gateway in order within 15 s. The
    unfinished mail is never paged."""
    for mode, keys in (("drip_retr", {"drip": 2}), ("endless_retr", {"rate": 20000})):
        peer = Pop3Peer(rt, mode=mode, **{"from": 2}, **keys)
        for name in os.listdir(peer.maildir):
            os.remove(os.path.join(peer.maildir, name))
        peer.deliver("1.mail", "FIRE in the mailbox")
        kestrova = mailbox_gateway(rt, peer)
        rt.wait_active(kestrova, checks=rt.journal().count(CHECK) + 1)
        check(wait_until(lambda: peer.saw(r"C \d+ RETR 1"), 15), "no session retrieves:\n" + kestrova.describe())
        time.sleep(1)
        delays = [alarm_delay(rt, kestrova) for _ in range(3)]
        figure("%s: serial alarm delay (s)" % mode, " ".join("%.2f" % d for d in delays))
        check(max(delays) < 3, "%s: a serial alarm waited %.1f s" % (mode, max(delays)))
        took = reload_within(rt, kestrova, 10)
        figure("%s: SIGHUP, active again after (s)" % mode, "%.1f" % took)
        retrievals = sum(1 for t in peer.program.stdout.texts() if re.fullmatch(r"C \d+ RETR 1", t))
        check(wait_until(lambda: sum(1 for t in peer.program.stdout.texts() if re.fullmatch(r"C \d+ RETR 1", t))
                         > retrievals, 15), "no session after the reload:\n" + kestrova.describe())
        time.sleep(1)
        check(alarm_delay(rt, kestrova) < 3, "%s: an alarm waited after the reload" % mode)
        took = sigterm_within(rt, kestrova, 15)
        figure("%s: SIGTERM, exit after (s)" % mode, "%.1f" % took)
        check(not [s for s in sends(rt) if "Box" in s], "an unfinished mail was paged: %s" % sends(rt))
        peer.program.process.terminate()
        peer.program.wait_exit(5)


def mailbox_endless_mail(rt):
    """A mail streamed without end as fast as the gateway reads it, announced with a size of
    4 GB, and a second one announced with none: the gateway takes neither (the first not at all,
    the second up to 10 MiB), its memory grows by less than 100 MB and it keeps paging serial
    alarms."""
    peer = Pop3Peer(rt, mode="endless_retr", size="4000000000", mail="1.mail", **{"from": 2})
    peer.deliver("1.mail", "FIRE never ends")
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    before_rss = vm_kib(kestrova.pid, "VmRSS")
    before_cpu = cpu_seconds(kestrova.pid)
    check(wait_until(lambda: peer.saw(r"C \d+ RETR 1"), 15), "no session retrieves:\n" + kestrova.describe())
    time.sleep(3)
    # No size: read up to the limit. The first mail, cut, is not asked for again.
    peer.set(mode="endless_retr", mail="2.mail")
    peer.deliver("2.mail", "FIRE never ends either")
    check(wait_until(lambda: peer.saw(r"C \d+ RETR 2"), 20), "no second mail retrieved:\n" + kestrova.describe())
    time.sleep(3)
    delay = alarm_delay(rt, kestrova)
    grown = (vm_kib(kestrova.pid, "VmHWM") - before_rss) / 1024
    spent = cpu_seconds(kestrova.pid) - before_cpu
    figure("endless mail: peak memory growth (MB)", "%.1f" % grown)
    figure("endless mail: CPU time (s)", "%.2f" % spent)
    figure("endless mail: serial alarm delay (s)", "%.2f" % delay)
    check(delay < 3, "a serial alarm waited %.1f s" % delay)
    if not sanitized(kestrova.pid):
        check(grown < 100, "the memory grew by %.0f MB" % grown)
    check(not [s for s in sends(rt) if "Box" in s], "an unfinished mail was paged: %s" % sends(rt))
    rt.stop_kestrova(kestrova, timeout=15)


def mailbox_dies_mid_session(rt):
    """A mailbox server dies in the middle of a session, after the first mail was retrieved and
    its deletion asked: that deletion never happens, and the next session must not page the mail
    again. With UIDL, then without it (Message-ID and size; a mail without Message-ID by its
    text)."""
    peer = Pop3Peer(rt)
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    for uidl, mails in (("1", [("a1", "FIRE one", "<1@site>"), ("a2", "FIRE two", None)]),
                        ("0", [("b1", "FIRE three", "<3@site>"), ("b2", "FIRE four", None)])):
        peer.set(mode="die_at_retr", retr=2, uidl=uidl, **{"from": peer.connections() + 1})
        for name, subject, message_id in mails:
            peer.deliver(name, subject, message_id)
        first, second = (send_of("Box " + m[1]) for m in mails)
        check(rt.wait_journal(first, timeout=40), "the first mail was not paged:\n" + kestrova.describe())
        check(wait_until(lambda: peer.saw(r"DIE \d+"), 5), "the peer did not die")
        check(len(peer.left()) == 2, "mails left: %s" % peer.left())
        peer.set(mode="normal", uidl=uidl)
        check(rt.wait_journal(second, timeout=40), "the second mail was not paged:\n" + kestrova.describe())
        check(wait_until(lambda: not peer.left(), 10), "mails left on the server: %s" % peer.left())
        time.sleep(1)
        check(sends(rt).count(first) == 1 and sends(rt).count(second) == 1,
              "UIDL %s: paged %s" % (uidl, sends(rt)))
    rt.stop_kestrova(kestrova)


def red_lines(kestrova, *pieces):
    """The red log lines that hold every piece."""
    return [t for t in kestrova.stdout.texts() if t.startswith(RED + "\t") and all(p in t for p in pieces)]


def mailbox_slow_server(rt):
    """Every reply of the mailbox server comes 1.5 s late (well inside the 10 s a reply may
    take), a mail 1.5 s after its status line; UIDL is not offered, 15 mails wait. A session
    stops fetching while a third of its time is left and logs out, so that its deletions count
    and the next session goes on behind them: every mail is paged exactly once, the mailbox ends
    empty, no session is cut."""
    peer = Pop3Peer(rt, mode="slow", delay=1.5, uidl=0, **{"from": 2})
    for n in range(1, 16):
        peer.deliver("%02d.mail" % n, "FIRE slow %d" % n)
    start = time.monotonic()
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    wanted = [send_of("Box FIRE slow %d" % n) for n in range(1, 16)]
    check(wait_until(lambda: all(w in sends(rt) for w in wanted), 200),
          "not paged: %s\n%s" % ([w for w in wanted if w not in sends(rt)], kestrova.describe()))
    figure("15 mails at 1.5 s a reply, paged after (s)", "%.0f" % (time.monotonic() - start))
    check(wait_until(lambda: not peer.left(), 30), "mails left on the server: %s" % peer.left())
    time.sleep(2)
    check(all(sends(rt).count(w) == 1 for w in wanted), "paged: %s" % sends(rt))
    check(not red_lines(kestrova, 'Mailbox source "Box"'), "a session was cut:\n" + kestrova.describe())
    figure("slow server: SIGTERM, exit after (s)", "%.1f" % sigterm_within(rt, kestrova, 15))


def mailbox_twin_mails(rt):
    """A device repeats its alarm: two mails with the same subject and body and no Message-ID, on
    a server without UIDL whose first session breaks in the second RETR. The next session takes
    the first mail for the one paged before, and pages the second: the alarm is paged twice,
    once per mail, and both are deleted."""
    peer = Pop3Peer(rt, mode="die_at_retr", retr=2, uidl=0, **{"from": 2, "upto": 2})
    peer.deliver("1.mail", "FIRE repeated")
    peer.deliver("2.mail", "FIRE repeated")
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    twin = send_of("Box FIRE repeated")
    check(wait_until(lambda: peer.saw(r"DIE \d+"), 20), "the session did not break:\n" + kestrova.describe())
    check(wait_until(lambda: sends(rt).count(twin) >= 2, 30),
          "the second mail was not paged: %s\n%s" % (sends(rt), kestrova.describe()))
    check(wait_until(lambda: not peer.left(), 30), "mails left on the server: %s" % peer.left())
    sessions = peer.connections()
    check(wait_until(lambda: peer.connections() > sessions, 15), "no further session")
    time.sleep(1)
    check(sends(rt).count(twin) == 2, "paged: %s" % sends(rt))
    figure("twin mails: SIGTERM, exit after (s)", "%.1f" % sigterm_within(rt, kestrova, 15))


def mailbox_endless_retr_skipped(rt):
    """The first mail's RETR never ends (streamed until the gateway cuts it at 10 MiB): the mail
    behind it is paged all the same, the first stays on the server, is said once in red and is
    never asked for again."""
    peer = Pop3Peer(rt, mode="endless_retr", mail="1.mail", **{"from": 2})
    peer.deliver("1.mail", "FIRE never ends")
    peer.deliver("2.mail", "FIRE behind it")
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    check(rt.wait_journal(send_of("Box FIRE behind it"), timeout=40),
          "the mail behind the endless one was not paged: %s\n%s" % (sends(rt), kestrova.describe()))
    check(wait_until(lambda: red_lines(kestrova, 'Mailbox source "Box"', "10485760"), 5),
          "the cut mail was not said in red:\n" + kestrova.describe())
    sessions = peer.connections()
    check(wait_until(lambda: peer.connections() >= sessions + 2, 30), "no further sessions:\n" + kestrova.describe())
    time.sleep(1)
    retrievals = [t for t in peer.program.stdout.texts() if re.fullmatch(r"C \d+ RETR 1", t)]
    check(len(retrievals) == 1, "the cut mail was asked for again: %s" % retrievals)
    check(len(red_lines(kestrova, 'Mailbox source "Box"')) == 1, "said more than once:\n" + kestrova.describe())
    check(peer.left() == ["1.mail"], "mails left on the server: %s" % peer.left())
    check(not [s for s in sends(rt) if "never ends" in s], "the cut mail was paged: %s" % sends(rt))
    figure("endless RETR: SIGTERM, exit after (s)", "%.1f" % sigterm_within(rt, kestrova, 15))


def mailbox_closed_mid_session(rt):
    """The server closes the connection in the middle of a session (at the second RETR): the
    commands left fail at once rather than each waiting for a reply that cannot come, and the
    mail behind the break is paged by the next session within seconds."""
    peer = Pop3Peer(rt, mode="die_at_retr", retr=2, **{"from": 2, "upto": 2})
    peer.deliver("1.mail", "FIRE before the break")
    peer.deliver("2.mail", "FIRE behind the break")
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    check(wait_until(lambda: peer.saw(r"DIE \d+"), 20), "the session did not break:\n" + kestrova.describe())
    died = next(when for when, text in peer.program.stdout.lines if text.startswith("DIE "))
    behind = send_of("Box FIRE behind the break")
    check(rt.wait_journal(behind, timeout=40), "not paged: %s\n%s" % (sends(rt), kestrova.describe()))
    took = time.monotonic() - died
    figure("closed mid-session: the mail behind the break paged after (s)", "%.1f" % took)
    check(took < 8, "the mail behind the break was paged %.1f s after it" % took)
    check(sends(rt).count(send_of("Box FIRE before the break")) == 1, "paged: %s" % sends(rt))
    figure("closed mid-session: SIGTERM, exit after (s)", "%.1f" % sigterm_within(rt, kestrova, 15))


def mailbox_reload_while_greeting_drips(rt):
    """A SIGHUP while the mailbox server drips its greeting a byte every 2 s: the reload does not
    wait for the mailbox's login, the gateway stays active with its other sources (a serial alarm
    15 s later is paged at once), the failed login is said in red with its reason, and the
    mailbox is tried again at its polls: once the server answers again its mail is paged."""
    peer = Pop3Peer(rt)
    peer.deliver("1.mail", "FIRE before the reload")
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    check(rt.wait_journal(send_of("Box FIRE before the reload"), timeout=20), "no mail:\n" + kestrova.describe())
    peer.set(mode="drip_greeting", drip=2, **{"from": peer.connections() + 1})
    check(wait_until(lambda: peer.saw(r"CONNECT \d+ drip_greeting"), 20), "no dripping session")
    time.sleep(1)
    reload_within(rt, kestrova, 10)
    time.sleep(15)
    delay = alarm_delay(rt, kestrova)
    figure("greeting dripped across SIGHUP: serial alarm 15 s later paged after (s)", "%.2f" % delay)
    check(delay < 3, "a serial alarm waited %.1f s" % delay)
    check(wait_until(lambda: red_lines(kestrova, 'Mailbox source "Box"', "Server didn't connect"), 20),
          "the failed login was not said in red:\n" + kestrova.describe())
    peer.set(mode="normal")
    peer.deliver("2.mail", "FIRE after the reload")
    check(rt.wait_journal(send_of("Box FIRE after the reload"), timeout=40),
          "the mailbox was not tried again: %s\n%s" % (sends(rt), kestrova.describe()))
    figure("greeting across SIGHUP: SIGTERM, exit after (s)", "%.1f" % sigterm_within(rt, kestrova, 15))


def trace_password(rt):
    """With the mail protocol trace on (user trace 4, mask 0x80000), the viewer sees the POP3
    login as "PASS ****", never the password."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "traceview", "e2e"))
    import kivo_scenarios
    kivo_scenarios.KIVO = os.environ.get("KIVO", "")
    if not os.access(kivo_scenarios.KIVO, os.X_OK):
        raise Skip("Kivo is not built: " + kivo_scenarios.KIVO)
    kivo = kivo_scenarios.start_kivo(rt, "4")
    peer = Pop3Peer(rt)
    kestrova = mailbox_gateway(rt, peer)
    rt.wait_active(kestrova)
    check(wait_until(lambda: "POP3 TX(11): PASS ****" in rt.read("kivo.log"), 30, step=0.2),
          "no POP3 login in the trace:\n%s\n%s" % (rt.read("kivo.log")[-3000:], kivo.describe()))
    check("s3cret" not in rt.read("kivo.log"), "the password reached the trace")
    rt.stop_kestrova(kestrova)


SCENARIOS = {f.__name__: f for f in (mailbox_dripping_login, mailbox_stalled_session, mailbox_endless_mail,
                                     mailbox_dies_mid_session, mailbox_slow_server, mailbox_twin_mails,
                                     mailbox_endless_retr_skipped, mailbox_closed_mid_session,
                                     mailbox_reload_while_greeting_drips, trace_password)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

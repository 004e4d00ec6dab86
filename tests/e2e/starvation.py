#!/usr/bin/env python3
"""End-to-end scenarios where one source could starve the rest of the gateway: thousands of idle
connections to socket sources under the common limit of 1,024 descriptors, and a message whose
text hands its own line in again through Kestrova's DDE topic "Signal". The other sources must go
on being paged, the window and the periodic check must go on, and SIGTERM must end Kestrova in
order within 15 s.

    starvation.py <scenario> <path of Kestrova> <path of sorvane>

Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import resource
import socket
import sys
import time

from harness import AT_ONCE, check, free_port, run, wait_until
from mail_peers import CHECK, FIRE_MESSAGE, send_of, sends
from faults import WM_ACTIVATE
from ports import stop_measured
from scenarios import RED, settings
from smtp_floods import deliver


# ---- idle connections ---------------------------------------------------------------------------

def idle_clients(port, count, network):
    """count connections that say nothing, ten from each address 127.0.<network>.<n>."""
    clients = []
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.%d.%d" % (network, 1 + i // 10), 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        clients.append(s)
    return clients


def still_open(clients):
    """The clients whose connection the gateway keeps (no end of it has arrived)."""
    kept = 0
    for s in clients:
        s.setblocking(False)
        try:
            kept += 1 if s.recv(1) else 0
        except BlockingIOError:
            kept += 1
        except OSError:
            pass
    return kept


def proc_net_address(address):
    """An (IPv4 address, port) as /proc/net/tcp writes it: the address's bytes in host order."""
    host, port = address
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), sys.byteorder), port)


def keepalive_timer(server_port, client):
    """The kernel's timer on the gateway's end of the client's connection, as /proc/net/tcp gives
    it: (kind, seconds left); kind 2 is the keepalive timer. The client is known by its address
    and port: a connection the gateway closed, from another address, may have had the same port
    and waits in TIME_WAIT."""
    client_address = proc_net_address(client.getsockname())
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local, remote, timer = fields[1], fields[2], fields[5]
            if int(local.split(":")[1], 16) == server_port and remote == client_address:
                kind, ticks = timer.split(":")
                return int(kind, 16), int(ticks, 16) // os.sysconf("SC_CLK_TCK")
    return None, 0


def red_lines(kestrova):
    return [line[len(RED) + 1:] for line in kestrova.stdout.texts() if line.startswith(RED + "\t")]


def socket_idle_flood(rt):
    """Kestrova under the common limit of 1,024 descriptors with two socket sources and its SMTP
    server. A device connects to "Devices" and says nothing; then 2,000 idle connections come to
    "Devices" and 400 to "Panels". Each source holds what its limits allow (Devices its 256,
    Panels what the descriptors leave it while the SMTP server keeps room for its own), closes
    every other connection at once, and says once in red which source turns connections away and
    why. A mail and the device's line are paged; the device, silent all along, was never cut
    off, and the kernel probes its connection (TCP keepalive) so that a device that has gone
    would leave it. SIGTERM ends Kestrova in order within 15 s."""
    devices, panels, smtp = free_port(), free_port(), free_port()
    rt.start_sorvane()
    rt.write_config(settings() + FIRE_MESSAGE
                    + "\n[InSource1]\nName=Devices\nSource=5\nSocketPort=%d\n" % devices
                    + "\n[InSource2]\nName=Panels\nSource=5\nSocketPort=%d\n" % panels)
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(smtp)})
    rt.wait_active(kestrova)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))  # our clients
    resource.prlimit(kestrova.pid, resource.RLIMIT_NOFILE, (1024, 1024))
    print("descriptors of Kestrova before the flood: %d" % len(os.listdir("/proc/%d/fd" % kestrova.pid)))

    device = socket.create_connection(("127.0.0.1", devices), 10, ("127.0.0.2", 0))
    check(wait_until(lambda: keepalive_timer(devices, device)[0] is not None, 5), "the device was not taken")
    start = time.monotonic()
    flood = idle_clients(devices, 2000, 1)
    flood += idle_clients(panels, 400, 2)
    full = ('Socket source "Devices" turns connections away: it takes at most 256 at once '
            "(those it has stay open).")
    short = ('Socket source "Panels" turns connections away: Kestrova has too few file descriptors left '
             "(its limit is 1024).")
    check(wait_until(lambda: full in red_lines(kestrova) and short in red_lines(kestrova), 20),
          "no red line says which source turns connections away and why: %s" % red_lines(kestrova)[-5:])
    # The listeners may still be closing the last of the connections they turn away.
    kept = lambda: (still_open(flood[:2000]), still_open(flood[2000:]))
    last, since = kept(), time.monotonic()
    while time.monotonic() - since < 1 and time.monotonic() - start < 30:
        time.sleep(0.1)
        now = kept()
        if now != last:
            last, since = now, time.monotonic()
    kept_devices, kept_panels = last
    print("idle connections kept: Devices %d of 2000 (and the device), Panels %d of 400"
          % (kept_devices, kept_panels))
    check(kept_devices == 255, "Devices kept %d idle connections besides the device" % kept_devices)
    check(0 < kept_panels < 400, "Panels kept %d idle connections" % kept_panels)

    # A client beyond the limits is told at once, by the end of its connection.
    late = socket.create_connection(("127.0.0.1", devices), 10, ("127.0.0.3", 0))
    late.settimeout(AT_ONCE + 2)
    check(late.recv(1) == b"", "a client beyond the limit was left waiting")
    late.close()

    check(deliver(smtp, "FIRE by mail") == 250, "the SMTP server did not take a mail")
    check(rt.wait_journal(send_of("Mail FIRE by mail")), "the mail was not paged: %s" % sends(rt)[-5:])
    device.sendall(b"FIRE from the device\r\n")
    check(rt.wait_journal(send_of("Devices FIRE from the device")), "the device's line was not paged: %s"
          % sends(rt)[-5:])
    kind, seconds = keepalive_timer(devices, device)
    check(kind == 2 and 0 < seconds <= 60, "no keepalive on the device's connection: timer %s, %d s" % (kind, seconds))
    for text in (full, short):
        check(red_lines(kestrova).count(text) == 1, "said %d times: %s" % (red_lines(kestrova).count(text), text))
    stop_measured(rt, kestrova, "idle flood")
    for s in flood + [device]:
        s.close()


# ---- a message that feeds itself ----------------------------------------------------------------

SELF_FEEDING = """
[Message1]
Name=Loop
LeftTrigger=LOOP
Receiver=R
Text={{DDEEXEC('Kestrova', 'Signal', '[MessageId(LOOP)]')}}again

[Message2]
Name=Echo
LeftTrigger=ECHO
Text={{DDEEXEC('Kestrova', 'Signal', '[MessageId(ECHO)]')}}

[Message3]
Name=Fire
MidTrigger1=FIRE
Receiver=F
Text={{$INPORT}} {{$MESSAGE}}

[InSource1]
Name=Line
Source=1
Port=0
"""


def window_answers(rt, what):
    for _ in range(3):
        asked = time.monotonic()
        check(rt.send_window_message("KestrovaAppClass", WM_ACTIVATE), "%s: the window did not answer" % what)
        print("%s: the window answered in %.3f s" % (what, time.monotonic() - asked))


def serial_alarm_paged(rt, text):
    fed = time.monotonic()
    rt.feed(1, b"FIRE %s\r\n" % text.encode())
    check(rt.wait_journal("[send(*|F|Line FIRE %s|||||)]" % text, timeout=5), "the serial alarm was not paged")
    print("%s: serial alarm paged %.2f s after it came" % (text, time.monotonic() - fed))


def self_feeding_message(rt):
    """Two messages whose texts execute their own trigger into Kestrova's topic "Signal" (a
    configuration mistake): ECHO is only logged, LOOP pages every round. Thousands of lines a
    second go round, first of ECHO alone, then of both; meanwhile the serial source's alarms are
    paged, the window answers, and the periodic check of the paging server comes. SIGTERM then
    ends Kestrova in order within 15 s, saying in red how many lines it left."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(settings("ShowSentMessages=0\n") + SELF_FEEDING)
    # Every round logs a line: the log mirror goes to a file, not through this driver.
    mirror = open(rt.path("mirror.log"), "wb")
    kestrova = rt.start_kestrova(stdout=mirror)
    rt.wait_active(kestrova)
    check(wait_until(lambda: rt.journal().count(CHECK) >= 2, 15), "no check after the start: %s" % rt.journal())
    checks_before = rt.journal().count(CHECK)
    started = time.monotonic()
    rt.feed(1, b"ECHO\r\n")
    check(wait_until(lambda: os.path.getsize(rt.path("mirror.log")) > 100000, 20), "the ECHO line does not feed itself")
    window_answers(rt, "ECHO")
    serial_alarm_paged(rt, "in hall 3")

    rt.feed(1, b"LOOP\r\n")
    # DDEEXEC gives 1 when the execute was taken.
    loop_pages = lambda: rt.journal().count("[send(*|R|1again|||||)]")
    check(wait_until(lambda: loop_pages() >= 1000, 20), "the LOOP line does not feed itself: %d pages" % loop_pages())
    window_answers(rt, "ECHO and LOOP")
    serial_alarm_paged(rt, "in hall 4")
    # The periodic check comes 60 s after the one after the start.
    check(wait_until(lambda: rt.journal().count(CHECK) > checks_before, 75 - (time.monotonic() - started), 0.5),
          "no periodic check while the messages fed themselves")
    print("%d pages of the message that feeds itself, and the periodic check" % loop_pages())
    check(kestrova.alive(), "Kestrova ended:\n" + kestrova.stderr.text())
    stop_measured(rt, kestrova, "self-feeding messages")
    mirror.close()
    with open(rt.path("mirror.log"), "rb") as f:
        tail = f.read()[-4096:].decode("utf-8", "replace")
    check("Not dispatched when Kestrova ended:" in tail, "the end does not say what it left: %r" % tail[-500:])


SCENARIOS = {f.__name__: f for f in (socket_idle_flood, self_feeding_message)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

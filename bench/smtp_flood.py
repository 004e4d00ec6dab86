#!/usr/bin/env python3
"""What SMTP floods cost a running Kestrova, and what its other sources notice of them: the real
gateway (with the stand-in paging server and a serial source on a pseudo-terminal) against
clients on loopback addresses 127.0.0.x, one flood after another. For each: the connections the
server held and turned away, the gateway's peak memory growth and processor time, and the delay
of serial alarms fed every half second during the flood.

    bench/smtp_flood.py [--kestrova PATH] [--sorvane PATH]

Defaults: build/server/app/Kestrova and build/standins/sorvane/sorvane. Runs in a private folder
and namespace (tests/e2e/harness.py) and takes about a minute.
"""

import argparse
import os
import socket
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Runtime, free_port  # noqa: E402
from scenarios import cpu_seconds, settings  # noqa: E402
from sources import vm_kib  # noqa: E402

FIRE_MESSAGE = "\n[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nText={{$INPORT}} {{$MESSAGE}}\n"


def connect(port, host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.%d" % host, 0))
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    return s


def reply(s):
    data = b""
    try:
        while not data.endswith(b"\r\n"):
            byte = s.recv(1)
            if not byte:
                break
            data += byte
    except OSError:
        pass
    return data.decode("latin-1").strip()


class Alarms:
    """Feeds a FIRE line to COM1 every half second and notes how long each took to be paged."""

    count = 0  # numbers the lines across floods

    def __init__(self, rt):
        self.rt, self.delays = rt, []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.5):
            Alarms.count += 1
            line = "[send(*|R|Line FIRE %d|||||)]" % Alarms.count
            start = time.monotonic()
            self.rt.feed(1, b"FIRE %d\r\n" % Alarms.count)
            if self.rt.wait_journal(line, timeout=30):
                self.delays.append(time.monotonic() - start)
            else:
                self.delays.append(float("inf"))

    def stop(self):
        # At least one alarm during every flood.
        while not self.delays:
            time.sleep(0.05)
        self._stop.set()
        self._thread.join()
        return max(self.delays) if self.delays else float("nan")


def measure(rt, kestrova, name, flood):
    """The flood's figures; its peak memory from the resident size sampled every 20 ms (the
    process's high-water mark would keep an earlier flood's peak)."""
    rss = vm_kib(kestrova.pid, "VmRSS")
    cpu = cpu_seconds(kestrova.pid)
    peak = [rss]
    done = threading.Event()

    def sample():
        while not done.wait(0.02):
            peak[0] = max(peak[0], vm_kib(kestrova.pid, "VmRSS"))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    alarms = Alarms(rt)
    start = time.monotonic()
    held, refused, extra = flood()
    took = time.monotonic() - start
    worst = alarms.stop()
    done.set()
    sampler.join()
    return (name, held, refused, (peak[0] - rss) / 1024, cpu_seconds(kestrova.pid) - cpu, took, worst, extra)


def idle_flood(port, count=300, hosts=30):
    def flood():
        sockets, held, refused = [], 0, 0
        for i in range(count):
            s = connect(port, 1 + i % hosts)
            if reply(s).startswith("220 "):
                held += 1
                sockets.append(s)
            else:
                refused += 1
                s.close()
        time.sleep(5)  # held, idle
        for s in sockets:
            s.close()
        return held, refused, ""
    return flood


def data_flood(port, clients=40, mails=3, size=2 * 1024 * 1024):
    body = (b"x" * 998 + b"\r\n") * (size // 1000)

    def client(host, results):
        for _ in range(mails):
            s = connect(port, host)
            greeting = reply(s)
            if not greeting.startswith("220 "):
                results.append(greeting[:3])
                s.close()
                continue
            s.sendall(b"HELO flood\r\nMAIL From:<a@site>\r\nRCPT To:<b@site>\r\nDATA\r\n")
            for _ in range(3):
                reply(s)
            answer = reply(s)
            if answer.startswith("354"):
                s.sendall(b"Subject: flood\r\n\r\n" + body + b".\r\n")
                answer = reply(s)
            results.append(answer[:3])
            s.sendall(b"QUIT\r\n")
            s.close()

    def flood():
        results = []
        threads = [threading.Thread(target=client, args=(1 + i % 10, results)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        codes = {c: results.count(c) for c in sorted(set(results))}
        return clients, 0, "replies %s" % codes
    return flood


def recipient_flood(port, clients=10, lines=20000):
    def client(host, counts):
        s = connect(port, host)
        reply(s)
        s.sendall(b"HELO flood\r\nMAIL From:<a@site>\r\n")
        reply(s), reply(s)
        sender = threading.Thread(target=lambda: s.sendall(
            b"".join(b"RCPT To:<r%d@site>\r\n" % i for i in range(lines))))
        sender.start()
        for _ in range(lines):
            counts.append(reply(s)[:3])
        sender.join()
        s.close()

    def flood():
        counts = []
        threads = [threading.Thread(target=client, args=(1 + i, counts)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return clients, 0, "recipients taken %d, refused %d" % (counts.count("250"), counts.count("452"))
    return flood


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestrova", default=os.path.join(ROOT, "build", "server", "app", "Kestrova"))
    parser.add_argument("--sorvane", default=os.path.join(ROOT, "build", "standins", "sorvane", "sorvane"))
    args = parser.parse_args()
    with Runtime(args.kestrova, args.sorvane) as rt:
        rt.start_sorvane()
        rt.serial_port(1)
        port = free_port()
        rt.write_config(settings() + FIRE_MESSAGE + "\n[InSource1]\nName=Line\nSource=1\nPort=0\nBaud=9600\n")
        kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(port)})
        rt.wait_active(kestrova)
        only = os.environ.get("FLOOD_ONLY", "")
        floods = [("300 idle connections from 30 addresses, held 5 s", idle_flood(port)),
                  ("40 clients x 3 mails of 2 MB at once", data_flood(port)),
                  ("10 clients x 20,000 recipients", recipient_flood(port))]
        rows = [measure(rt, kestrova, name, flood) for name, flood in floods if only in name]
        rt.stop_kestrova(kestrova, timeout=15)
    print("| flood | held | turned away | peak memory growth | CPU time | took | worst alarm delay | |")
    print("|---|---|---|---|---|---|---|---|")
    for name, held, refused, grown, cpu, took, worst, extra in rows:
        print("| %s | %d | %d | %.1f MB | %.2f s | %.1f s | %.2f s | %s |" % (name, held, refused, grown, cpu, took, worst,
                                                                          extra))


if __name__ == "__main__":
    main()

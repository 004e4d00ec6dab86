#!/usr/bin/env python3
"""A POP3 server on a loopback port that misbehaves on demand, for the end-to-end scenarios.

    pop3_peer.py MAILDIR CONTROL

Serves the files of MAILDIR (sorted by name; lines end in CR LF on the wire) as its maildrop,
each connection on a thread of its own; a DELE takes effect at QUIT only, as POP3 says. CONTROL
is a file read at each new connection: "key=value" lines (missing keys take their defaults):

    mode=normal        every reply as it should be
    mode=slow          every reply, the greeting too, `delay` seconds late; a mail comes
                       `delay` seconds after RETR's status line
    mode=drip_greeting the greeting "+OK ready" a byte every `drip` seconds, then normal
    mode=drip_retr     RETR's status line, then the mail a byte every `drip` seconds, never ending
    mode=endless_retr  RETR's status line, then lines without end, `rate` bytes a second (0: as
                       fast as the client reads)
    mode=die_at_retr   the connection's `retr`-th RETR closes the connection instead
    from=1             the mode holds from this connection on; the ones before are normal
    upto=              and up to this connection; the ones after are normal (empty: no end)
    mail=              drip_retr, endless_retr: only the RETR of the mail file of this name
                       misbehaves (empty: every RETR)
    delay=1.5          seconds each reply of mode slow waits
    drip=2             seconds between dripped bytes
    rate=0
    size=              endless_retr: the size its status line announces (none when empty)
    retr=2
    uidl=1             0: UIDL is not offered (-ERR)

Prints "port N" first, then "CONNECT n mode" and "C n command" for what it is sent, flushed, so
that a test can follow the dialogue. Stops on SIGTERM.
"""

import os
import socket
import sys
import threading
import time


def control(path):
    settings = {"mode": "normal", "from": "1", "upto": "", "mail": "", "delay": "1.5", "drip": "2", "rate": "0",
                "size": "", "retr": "2", "uidl": "1"}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key:
                    settings[key] = value
    except FileNotFoundError:
        pass
    return settings


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Session:
    def __init__(self, number, conn, maildir, settings):
        self.number, self.conn, self.maildir, self.settings = number, conn, maildir, settings
        upto = settings["upto"]
        holds = number >= int(settings["from"]) and (not upto or number <= int(upto))
        self.mode = settings["mode"] if holds else "normal"
        self.names = sorted(n for n in os.listdir(maildir) if not n.startswith("."))
        self.deleted = set()
        self.retrievals = 0
        self.pending = b""

    def send(self, data):
        self.conn.sendall(data)

    def reply(self, data):
        if self.mode == "slow":
            time.sleep(float(self.settings["delay"]))
        self.send(data)

    def drip(self, data):
        for i in range(len(data)):
            self.send(data[i:i + 1])
            time.sleep(float(self.settings["drip"]))

    def text(self, n):
        with open(os.path.join(self.maildir, self.names[n - 1]), "rb") as f:
            data = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        return data if data.endswith(b"\r\n") else data + b"\r\n"

    def command(self):
        while b"\r\n" not in self.pending:
            data = self.conn.recv(4096)
            if not data:
                return None
            self.pending += data
        line, _, self.pending = self.pending.partition(b"\r\n")
        text = line.decode("latin-1")
        say("C %d %s" % (self.number, text))
        return text

    def valid(self, argument):
        try:
            n = int(argument)
        except ValueError:
            return None
        return n if 1 <= n <= len(self.names) and n not in self.deleted else None

    def run(self):
        say("CONNECT %d %s" % (self.number, self.mode))
        if self.mode == "drip_greeting":
            self.drip(b"+OK ready\r\n")
        else:
            self.reply(b"+OK ready\r\n")
        while True:
            line = self.command()
            if line is None:
                return
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            n = self.valid(argument)
            if verb in ("USER", "PASS", "NOOP"):
                self.reply(b"+OK\r\n")
            elif verb == "STAT":
                self.reply(b"+OK %d %d\r\n" % (len(self.names), sum(len(self.text(i)) for i in range(1, len(self.names) + 1))))
            elif verb == "UIDL" and n and self.settings["uidl"] == "1":
                self.reply(b"+OK %d %s\r\n" % (n, self.names[n - 1].encode()))
            elif verb == "LIST" and n:
                self.reply(b"+OK %d %d\r\n" % (n, len(self.text(n))))
            elif verb == "RETR" and n:
                self.retrievals += 1
                if self.retr(n) is False:
                    return
            elif verb == "DELE" and n:
                self.deleted.add(n)
                self.reply(b"+OK\r\n")
            elif verb == "QUIT":
                for d in self.deleted:
                    try:
                        os.remove(os.path.join(self.maildir, self.names[d - 1]))
                    except FileNotFoundError:
                        pass
                self.reply(b"+OK bye\r\n")
                return
            else:
                self.reply(b"-ERR\r\n")

    def retr(self, n):
        """False when the connection is to end here."""
        if self.mode == "die_at_retr" and self.retrievals == int(self.settings["retr"]):
            say("DIE %d" % self.number)
            return False
        data = self.text(n)
        misbehaves = not self.settings["mail"] or self.settings["mail"] == self.names[n - 1]
        if self.mode == "drip_retr" and misbehaves:
            self.send(b"+OK\r\n")
            while True:
                self.drip(data)
        if self.mode == "endless_retr" and misbehaves:
            size = self.settings["size"]
            status = b"+OK %s octets\r\n" % size.encode() if size else b"+OK\r\n"
            self.send(status + data[:data.find(b"\r\n\r\n") + 4])
            rate = float(self.settings["rate"])
            chunk = b"x" * 1022 + b"\r\n"
            while True:
                self.send(chunk)
                if rate > 0:
                    time.sleep(len(chunk) / rate)
        stuffed = b"\r\n".join(b"." + line if line.startswith(b".") else line for line in data.split(b"\r\n"))
        if self.mode == "slow":
            self.reply(b"+OK %d octets\r\n" % len(data))
            self.reply(stuffed + b".\r\n")
        else:
            self.send(b"+OK %d octets\r\n" % len(data) + stuffed + b".\r\n")
        return True


def main():
    maildir, control_path = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    say("port %d" % listener.getsockname()[1])
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1

        def serve(session):
            try:
                session.run()
            except OSError:
                pass
            finally:
                session.conn.close()

        threading.Thread(target=serve, args=(Session(number, conn, maildir, control(control_path)),),
                         daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""End to end with processes of another local user ("nobody", through setpriv): they can neither
drive a running Kestrova by DDE nor close its window, while the same requests of Kestrova's own
user work; one that takes the paging server's name first gets nothing from Kestrova, which logs
the page as a failed send although the squatter would answer "delivered"; one that takes the
window name of an instance makes its start fail with a message and exit code 1. Every refusal
reaches a trace viewer that any user may run, with the peer's process and user id.

    foreign_users.py <path of Kestrova> <path of sorvane> <path of ddeclient>

Exit code 0 passed, 1 failed, 77 skipped (a program is not built, or not running as root).
"""

import socket
import struct
import subprocess
import sys
import threading

from harness import WM_CLOSE, Program, check, require_other_user, run_with_program, wait_until

NOBODY = 65534
FIRE_LINE = b"FIRE 12;Hall 3\r\n"
RED_BACKGROUND = "800000FF"
TRACE_MASK = 0x80000000  # user trace 16: nothing else of Kestrova traces on it

CONFIG = """[Settings]
AutoActivate=1
Language=1

[Message1]
Name=Fire alarm
LeftTrigger=FIRE ??
Receiver=0171234567
Text=Fire alarm {{$MSGFIELD[2]}}

[InSource1]
Name=Alarm
Source=1
Port=0
Baud=9600
"""

# A squatter on an abstract name: answers "1" to every message and prints how many bytes each
# connection brought, until it is stopped.
SQUATTER = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind("\0" + sys.argv[1])
s.listen(8)
print("listening", flush=True)
while True:
    c, _ = s.accept()
    got = 0
    while True:
        m = c.recv(65536)
        if not m:
            break
        got += len(m)
        c.send(b"1")
    c.close()
    print("connection brought %d bytes" % got, flush=True)
"""

# One window message; prints what came back ("hung up" when the endpoint hung up).
SENDER = r"""
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(10)
s.connect("\0" + sys.argv[1])
try:
    s.send(struct.pack("<Iqq", int(sys.argv[2]), 0, 0))
    answer = s.recv(64)
except (BrokenPipeError, ConnectionResetError):  # hung up on before or after the frame
    answer = b""
print("answered" if answer else "hung up", flush=True)
"""


def as_nobody(args):
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--", *args]


class TraceViewer:
    """Serves the trace pipe as a viewer does: answers queries with a mask and collects texts."""

    def __init__(self, ns):
        self.texts = []
        self._lock = threading.Lock()
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self._socket.bind("\0" + ns + "quillane/pipe/Quillane.KIVO4")
        self._socket.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            connection, _ = self._socket.accept()
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        while True:
            message = connection.recv(32000)
            if not message:
                return
            if message == b"\x02":
                try:
                    connection.send(struct.pack("<II", TRACE_MASK, 480))
                except OSError:
                    pass  # a client that has ended: its records before the end are still read
            elif message[0] == 4:
                with self._lock:
                    self.texts.append(message[1:].split(b"\0")[0].decode("cp1252"))

    def lines(self):
        with self._lock:
            return list(self.texts)

    def wait_for(self, text, timeout=10):
        found = wait_until(lambda: any(text in line for line in self.lines()), timeout)
        check(found, "trace line %r missing; the trace has:\n%s" % (text, "\n".join(self.lines())))


def drive_by_dde(rt, ddeclient, viewer, kestrova):
    request = [ddeclient, "request", "Kestrova", "System", "Topics"]
    foreign = Program("ddeclient as nobody", as_nobody(request), rt.env)
    code = foreign.wait_exit(30)
    check(code not in (0, None), "a client of another user was served:\n" + foreign.describe())
    viewer.wait_for("DDE: refused a client at %squillane/dde/KESTROVA/" % rt.ns)
    viewer.wait_for("(process %d, user %d)" % (foreign.pid, NOBODY))
    own = subprocess.run(request, env=rt.env, capture_output=True, text=True, timeout=30)
    check(own.returncode == 0 and "System" in own.stdout, "Kestrova's own user is not served: %s %s"
          % (own.stdout, own.stderr))
    check(kestrova.alive(), "Kestrova ended:\n" + kestrova.describe())


def close_window(rt, viewer, program, window_class="KestrovaAppClass"):
    endpoint = rt.ns + "quillane/win/" + window_class
    sender = Program("WM_CLOSE as nobody", as_nobody([sys.executable, "-c", SENDER, endpoint, str(WM_CLOSE)]),
                     rt.env)
    check(sender.wait_exit(15) == 0 and sender.stdout.texts() == ["hung up"],
          "the window endpoint %s served another user:\n%s" % (window_class, sender.describe()))
    viewer.wait_for("window: refused a client at %s (process %d, user %d)" % (endpoint, sender.pid, NOBODY))
    check(program.alive(), "a window message of another user closed %s:\n%s" % (window_class, program.describe()))


def squat_paging_server(rt, viewer, kestrova):
    rt.sorvane_program.process.terminate()
    check(rt.sorvane_program.wait_exit(10) == 0, "sorvane did not stop")
    squatter = Program("squatter", as_nobody([sys.executable, "-c", SQUATTER, rt.class_socket()]), rt.env)
    rt.programs.append(squatter)
    check(squatter.wait_stdout("listening", 10), "the squatter did not start:\n" + squatter.describe())
    rt.feed(1, FIRE_LINE)
    line = RED_BACKGROUND + "\tERROR(80070005): The message could not be sent to Sorvane !"
    check(kestrova.wait_stdout(line, 10), "no failed send logged:\n" + kestrova.describe())
    viewer.wait_for("COM: refused the server at %s (process %d, user %d)" % (rt.class_socket(), squatter.pid, NOBODY))
    check(wait_until(lambda: squatter.stdout.texts()[1:], 10), "Kestrova never reached the squatter")
    brought = set(squatter.stdout.texts()[1:])
    check(brought == {"connection brought 0 bytes"}, "the squatter received something: %s" % brought)


def squat_window_name(rt, viewer):
    """A program of another user holds the window name of instance "Taken": no copy of Kestrova
    runs there, so a start of that instance does not end quietly as a second copy would, but
    says why it cannot run and ends with exit code 1, sending the squatter nothing."""
    endpoint = rt.ns + "quillane/win/KestrovaAppClass:Taken"
    squatter = Program("window squatter", as_nobody([sys.executable, "-c", SQUATTER, endpoint]), rt.env)
    rt.programs.append(squatter)
    check(squatter.wait_stdout("listening", 10), "the squatter did not start:\n" + squatter.describe())
    rt.write_config(CONFIG.replace("AutoActivate=1", "AutoActivate=0"), instance="Taken")
    taken = rt.start_kestrova("Taken")
    code = taken.wait_exit(10)
    check(code == 1, "exit code %s with the window name taken:\n%s" % (code, taken.describe()))
    message = ('[Kestrova] Kestrova cannot start: the name of its window "KestrovaAppClass:Taken" is held by '
               "process %d of another user (user id %d). -> OK" % (squatter.pid, NOBODY))
    check(message in taken.stderr.texts(), "no clear message:\n" + taken.describe())
    viewer.wait_for("window: refused the server at %s (process %d, user %d)" % (endpoint, squatter.pid, NOBODY))
    check(wait_until(lambda: squatter.stdout.texts()[1:], 10), "Kestrova never reached the squatter")
    check(set(squatter.stdout.texts()[1:]) == {"connection brought 0 bytes"},
          "the squatter received something: %s" % squatter.stdout.texts())


def foreign_users(rt, ddeclient):
    require_other_user()
    viewer = TraceViewer(rt.ns)
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(CONFIG)
    kestrova = rt.start_kestrova()
    # After the first periodic check too: a check while the paging server is down would start
    # the registered server on demand, which takes the name before the squatter can.
    rt.wait_active(kestrova, checks=2)
    drive_by_dde(rt, ddeclient, viewer, kestrova)
    close_window(rt, viewer, kestrova)
    squat_paging_server(rt, viewer, kestrova)
    squat_window_name(rt, viewer)
    rt.stop_kestrova(kestrova)


if __name__ == "__main__":
    sys.exit(run_with_program({"foreign_users": foreign_users}, sys.argv, "ddeclient"))

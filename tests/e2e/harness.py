"""Runs Kestrova and its peers for one end-to-end scenario, and cleans up after it.

A Runtime is a private folder and an isolated namespace: its own registry, ports file, bootstrap
file (the configuration file of the unnamed instance, as installed), temporary folder and
$QUILLANE_NS, the stand-in paging server registered there with a journal, and pseudo-terminals
standing in for serial ports. Everything it starts is stopped by
pid when the scenario ends, also when the scenario fails or the test driver is killed (the
children get SIGKILL when this process dies).
"""

import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import tty

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

PAGING_CLSID = "{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}"

# Seconds within which the gateway gives an answer it gives at once (an acknowledgement takes
# milliseconds on a quiet machine) even on a machine busy with other work up to a load average of
# 20, where a process may wait hundreds of milliseconds for a processor. A scenario tells such an
# answer from one that waits for something (a timer, a peer); the strict figures are the
# benchmarks' (bench/).
AT_ONCE = 1.0
WM_CLOSE = 0x0010


class Skip(Exception):
    """The scenario cannot run here; it is reported as skipped, not failed."""


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, step=0.01):
    """Polls predicate until it gives a true value or timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def wait_while_progressing(predicate, progress, stall, step=0.1):
    """Polls predicate until it gives a true value, for as long as progress() keeps changing: a
    busy machine may take its time over a long run of work, but a run that stands still for
    stall seconds has stopped."""
    last, since = progress(), time.monotonic()
    while True:
        value = predicate()
        if value:
            return value
        now = progress()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= stall:
            return value
        time.sleep(step)


def free_port():
    """A TCP port that is free on every address now, below the kernel's range for the local ends
    of outgoing connections: a port from that range may be taken by any client's connect before
    the server binds it, and the flood scenarios make hundreds of clients."""
    low = 20000
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        high = min(int(f.read().split()[0]), 65536) - 1
    if high < low:  # a machine whose range starts low: any port the kernel finds free now
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("0.0.0.0", 0))
            return s.getsockname()[1]
    for _ in range(1000):
        port = random.SystemRandom().randint(low, high)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    raise Failure("no free TCP port between %d and %d" % (low, high))


def abstract_names():
    """Names of the abstract AF_UNIX sockets that exist now (without the leading '@')."""
    names = set()
    with open("/proc/net/unix") as table:
        next(table)
        for row in table:
            fields = row.split()
            if len(fields) >= 8 and fields[7].startswith("@"):
                names.add(fields[7][1:])
    return names


def _orphan_guard():
    # setpriv makes the kernel send SIGKILL to the child when this driver dies, so that a killed
    # test never leaves a gateway or a paging server behind. Without it, cleanup still runs on
    # every ordinary end and on SIGTERM.
    path = shutil.which("setpriv")
    return [path, "--pdeathsig", "KILL", "--"] if path else []


def _exit_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


class Output:
    """Collects a child's stdout or stderr line by line, with the time each line arrived."""

    def __init__(self, stream):
        self.lines = []  # (monotonic time, text)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._lock:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\r\n")))
        stream.close()

    def texts(self):
        with self._lock:
            return [text for _, text in self.lines]

    def text(self):
        return "\n".join(self.texts())

    def join(self, timeout):
        self._thread.join(timeout)


class Program:
    """A started executable whose output is collected."""

    def __init__(self, name, args, env, stdout=subprocess.PIPE):
        self.name = name
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            _orphan_guard() + args, env=env, stdin=subprocess.DEVNULL,
            stdout=stdout, stderr=subprocess.PIPE)
        # A program whose stdout goes elsewhere has no lines of it here.
        self.stdout = Output(self.process.stdout if self.process.stdout else open(os.devnull, "rb"))
        self.stderr = Output(self.process.stderr)

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        """The exit code, or None when it still runs after timeout seconds."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.stdout.join(2)
        self.stderr.join(2)
        return code

    def wait_stdout(self, line, timeout):
        return wait_until(lambda: line in self.stdout.texts(), timeout)

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()

    def describe(self):
        return "%s (pid %d)\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.name, self.pid, self.stdout.text(), self.stderr.text())


class Runtime:
    """The private world of one scenario. Use as a context manager."""

    def __init__(self, kestrova, sorvane):
        if not os.access(kestrova, os.X_OK):
            raise Skip("Kestrova is not built yet: " + kestrova)
        if not os.access(sorvane, os.X_OK):
            raise Skip("the stand-in paging server is not built: " + sorvane)
        self.kestrova = kestrova
        self.sorvane = sorvane
        self.dir = tempfile.mkdtemp(prefix="kestrova-e2e-")
        self.ns = "e2e-%d-%s/" % (os.getpid(), os.path.basename(self.dir))
        self.journal_path = os.path.join(self.dir, "sorvane.journal")
        self.ports = {}       # COM number -> pseudo-terminal master fd
        self._slaves = []
        self.programs = []
        self.sorvane_program = None
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "KESTROVA_LOG_MIRROR", "KESTROVA_ANSWERS"):
            self.env.pop(name, None)
        self.env.update({
            "QUILLANE_NS": self.ns,
            "QUILLANE_REGISTRY": os.path.join(self.dir, "registry.cfg"),
            "QUILLANE_PORTS": os.path.join(self.dir, "ports.cfg"),
            "QUILLANE_ROOT": self.dir,
            # As installed: the bootstrap file is the configuration file of the unnamed instance,
            # and every configuration file lies beside it.
            "KESTROVA_BOOTSTRAP": os.path.join(self.dir, "Kestrova.cfg"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_RUNTIME_DIR": self.dir,
            "TMPDIR": self.dir,
            "QT_QPA_PLATFORM": "offscreen",
            # Every activation starts the SMTP server: on a free port unless a scenario names one.
            "KESTROVA_SMTP_PORT": "0",
            # Sanitized builds: leaks of third-party libraries are not the scenario's to report.
            "LSAN_OPTIONS": ":".join(filter(None, ["suppressions=" + os.path.join(os.path.dirname(
                os.path.abspath(__file__)), "lsan.supp"), os.environ.get("LSAN_OPTIONS")])),
        })
        self.write("ports.cfg", "[Ports]\n")

    def __enter__(self):
        # A driver stopped from outside (CTest's time limit, Ctrl+C) still cleans up.
        signal.signal(signal.SIGTERM, _exit_on_signal)
        return self

    def __exit__(self, *_):
        for program in reversed(self.programs):
            if program.alive():
                program.process.terminate()
                if program.wait_exit(5) is None:
                    program.kill()
        self._stop_class_server()
        for fd in list(self.ports.values()) + self._slaves:
            os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    # ---- files ----

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        """Replaces the file whole, as a careful editor saves: a program reading it meanwhile
        (a reload on SIGHUP still under way) finds the old file or the new one, never a part."""
        path = self.path(name)
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def read(self, name, mode="r"):
        try:
            with open(self.path(name), mode) as f:
                return f.read()
        except FileNotFoundError:
            return b"" if "b" in mode else ""

    def journal(self):
        return [line.rstrip("\n") for line in self.read("sorvane.journal").splitlines()]

    def wait_journal(self, line, count=1, timeout=10):
        return wait_until(lambda: self.journal().count(line) >= count, timeout)

    def dumps(self):
        return sorted(name for name in os.listdir(self.dir) if name.endswith(".dmp"))

    # ---- serial ports ----

    def serial_port(self, com):
        """A pseudo-terminal as COM<com>; returns the master end, which plays the device."""
        master, slave = os.openpty()
        tty.setraw(slave)  # no echo or line editing before the gateway sets its own mode
        self._slaves.append(slave)  # held open so that the master never sees a hang-up
        self.ports[com] = master
        with open(self.path("ports.cfg"), "a", encoding="utf-8") as f:
            f.write("COM%d=%s\n" % (com, os.ttyname(slave)))
        return master

    def feed(self, com, data):
        os.write(self.ports[com], data)

    def read_port(self, com, count, timeout):
        """Up to count bytes that the gateway wrote to COM<com>, waiting at most timeout seconds."""
        fd, data = self.ports[com], b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            data += os.read(fd, count - len(data))
        return data

    # ---- the paging server ----

    def class_socket(self):
        return self.ns + "quillane/com/" + PAGING_CLSID

    def start_program(self, name, args):
        """Any other peer (a serial bridge), stopped by pid at the end like the others."""
        program = Program(name, args, self.env)
        self.programs.append(program)
        return program

    def start_sorvane(self, reply="1"):
        """Registers the stand-in paging server and runs it, owned by us, until the end."""
        register = subprocess.run(
            [self.sorvane, "--register", "--journal", self.journal_path, "--reply", reply],
            env=self.env, capture_output=True, timeout=10)
        check(register.returncode == 0, "sorvane --register failed: %s" % register.stderr)
        program = Program("sorvane", [self.sorvane, "--journal", self.journal_path, "--reply", reply], self.env)
        self.programs.insert(0, program)  # stopped last
        self.sorvane_program = program
        check(wait_until(lambda: self.class_socket() in abstract_names() or not program.alive(), 10)
              and program.alive(), "sorvane did not start:\n" + program.describe())
        return program

    def unregister_sorvane(self):
        """Stops the paging server and removes it from the registry: sends must then fail."""
        if self.sorvane_program:
            self.sorvane_program.process.terminate()
            check(self.sorvane_program.wait_exit(10) == 0, "sorvane did not stop")
        subprocess.run([self.sorvane, "--unregister"], env=self.env, capture_output=True, timeout=10)

    def _stop_class_server(self):
        # A paging server that the COM layer started on demand belongs to nobody; find it by
        # its socket in our namespace and stop it by its pid.
        if self.class_socket() not in abstract_names():
            return
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
                s.connect("\0" + self.class_socket())
                pid = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
            if pid > 0:
                os.kill(pid, signal.SIGTERM)
        except OSError:
            pass

    # ---- Kestrova ----

    def write_config(self, text, instance=""):
        self.write("Kestrova%s.cfg" % instance, text)

    def start_kestrova(self, *args, extra_env=None, stdout=subprocess.PIPE):
        env = dict(self.env, KESTROVA_LOG_MIRROR="-", KESTROVA_STATUS_MIRROR=self.path("status.txt"))
        env.update(extra_env or {})
        program = Program("Kestrova " + " ".join(args), [self.kestrova, *args], env, stdout)
        self.programs.append(program)
        return program

    def wait_active(self, program, checks=1, timeout=15):
        """Waits until the gateway has activated: activation asks the paging server first."""
        ok = wait_until(lambda: self.journal().count("[check(Kestrova)]") >= checks or not program.alive(),
                        timeout)
        check(ok and program.alive(), "Kestrova did not activate:\n" + program.describe())

    def stop_kestrova(self, program, timeout=10):
        """SIGTERM, and the orderly end it must lead to: exit code 0 and no crash dump."""
        program.process.send_signal(signal.SIGTERM)
        code = program.wait_exit(timeout)
        check(code is not None, "Kestrova did not end within %d s of SIGTERM:\n%s" % (timeout, program.describe()))
        check(code == 0, "Kestrova ended with %d after SIGTERM:\n%s" % (code, program.describe()))
        check(not self.dumps(), "a crash dump was left: %s" % self.dumps())
        for marker in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            check(marker not in program.stderr.text(), "sanitizer report:\n" + program.describe())

    def send_window_message(self, window_class, message, wparam=0, lparam=0):
        """Posts a window message to the running instance of window_class through its
        single-instance endpoint; False when no such endpoint answers."""
        name = self.ns + "quillane/win/" + window_class
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
                s.settimeout(5)
                s.connect("\0" + name)
                s.send(struct.pack("<Iqq", message, wparam, lparam))
                s.recv(64)
            return True
        except OSError:
            return False


def run(scenarios, argv):
    """Runs the scenario named by argv: <name> <Kestrova> <sorvane>. Exit code 0, 1 or SKIP."""
    if len(argv) != 4 or argv[1] not in scenarios:
        print("usage: %s {%s} KESTROVA SORVANE" % (argv[0], "|".join(sorted(scenarios))))
        return 2
    try:
        with Runtime(argv[2], argv[3]) as runtime:
            scenarios[argv[1]](runtime)
    except Skip as reason:
        print("skipped:", reason)
        return SKIP
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


def run_with_program(scenarios, argv, program):
    """Runs a scenario of a script called as <script> [NAME] KESTROVA SORVANE <path of program>:
    scenarios[NAME](runtime, path), the first of them when no NAME is given. Exit code 0, 1 or
    SKIP; a program that is not built skips it."""
    if len(argv) == 4:
        argv = [argv[0], next(iter(scenarios))] + argv[1:]
    if len(argv) != 5 or argv[1] not in scenarios:
        print("usage: %s [%s] KESTROVA SORVANE %s"
              % (os.path.basename(argv[0]), "|".join(scenarios), program.upper()))
        return 2
    path = argv[4]

    def guarded(scenario):
        def checked(runtime):
            if not os.access(path, os.X_OK):
                raise Skip("%s is not built: %s" % (program, path))
            scenario(runtime, path)
        return checked

    return run({name: guarded(scenario) for name, scenario in scenarios.items()}, argv[:4])


def require_other_user():
    """Skips a scenario that acts as another user ("nobody") where it cannot."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        raise Skip("needs root and setpriv to act as another user")

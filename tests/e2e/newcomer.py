#!/usr/bin/env python3
"""End to end as a new site does it, from the README: the tree installed with `cmake --install`
into a scratch prefix, every component registered on a fresh account, then Kestrova run from the
installed tree with the environment of the example unit (dist/kestrova.service) and its install
step, until an alarm is paged. What goes wrong on the way must say so: a configuration that reads
as all defaults (missing, a folder, random bytes, unreadable for the user), an activation whose
port is not there (with its device and the ports file), and the next start after it.

    newcomer.py {site|failures} <path of Kestrova> <path of sorvane>

The build folder comes from $QUILLANE_BUILD. Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys

from harness import Program, Skip, check, run, wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNIT = os.path.join(SOURCE, "dist", "kestrova.service")
README = os.path.join(SOURCE, "README.md")
LOG_WIDTH = 132  # a log line wider than this goes on in the next one
RED = "000000FF"
STATE = "/var/lib/quillane"  # the unit's state folder, mapped into the scenario's folder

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
Port=%d
"""


class Site:
    """The installed tree, the unit's environment mapped into the scenario's folder, and the
    programs run from there."""

    def __init__(self, rt):
        self.rt = rt
        build = os.environ.get("QUILLANE_BUILD", "")
        if not os.path.isfile(os.path.join(build, "cmake_install.cmake")):
            raise Skip("no build folder in $QUILLANE_BUILD")
        self.prefix = rt.path("prefix")
        install = subprocess.run(["cmake", "--install", build, "--prefix", self.prefix, "--strip"],
                                 capture_output=True, text=True, timeout=120)
        check(install.returncode == 0, "cmake --install failed:\n" + install.stdout + install.stderr)
        self.bin = os.path.join(self.prefix, "Quillane", "Bin")
        self.state = rt.path(STATE.lstrip("/"))
        self.config = os.path.join(self.state, "Kestrova.cfg")
        self.unit = self._read_unit()
        self.env = self._unit_environment()

    def map(self, text):
        return text.replace("/opt/", self.prefix + "/").replace(STATE, self.state)

    def _read_unit(self):
        unit = {"Environment": []}
        with open(UNIT) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key == "Environment":
                    unit["Environment"].append(value)
                elif key in ("ExecStart", "ExecStartPre", "User", "StateDirectoryMode"):
                    unit[key] = value
        for key in ("ExecStart", "ExecStartPre"):
            check(key in unit, "the unit has no %s" % key)
        return unit

    def _unit_environment(self):
        env = dict(self.rt.env)  # the scenario's namespace, ports file and folders
        for name in ("QUILLANE_REGISTRY", "XDG_CONFIG_HOME", "KESTROVA_BOOTSTRAP", "KESTROVA_LOG_MIRROR"):
            env.pop(name, None)
        for assignment in self.unit["Environment"]:
            name, _, value = assignment.partition("=")
            env[name] = self.map(value)
        env["HOME"] = self.state
        # The unit's capability for port 25 stands for root here: the documented other port.
        env["KESTROVA_SMTP_PORT"] = "0"
        return env

    def program(self, name):
        return os.path.join(self.bin, name)

    def run(self, args, env=None):
        return subprocess.run(args, env=env or self.env, capture_output=True, text=True, timeout=30)

    def install_step(self, *args):
        """The unit's ExecStartPre, as the service user would run it."""
        step = self.run(self.map(self.unit["ExecStartPre"]).split() + list(args))
        check(step.returncode == 0, "the install step failed:\n%s%s" % (step.stdout, step.stderr))

    def write_config(self, text, mode=0o600):
        os.makedirs(self.state, exist_ok=True)
        with open(self.config, "w") as f:
            f.write(text)
        os.chmod(self.config, mode)

    def start(self, command_prefix=()):
        """Kestrova as the unit starts it."""
        program = Program("Kestrova", list(command_prefix) + self.map(self.unit["ExecStart"]).split(), self.env)
        self.rt.programs.append(program)
        return program


def log_lines(program):
    """The log mirror's lines as (colour, text), wrapped lines joined."""
    lines, wrapped = [], False
    for line in program.stdout.texts():
        colour, _, text = line.partition("\t")
        if wrapped:
            lines[-1] = (lines[-1][0], lines[-1][1] + text)
        else:
            lines.append((colour, text))
        wrapped = len(text) == LOG_WIDTH
    return lines


def wait_log(program, colour, text, timeout=20):
    found = wait_until(lambda: (colour, text) in log_lines(program) or not program.alive(), timeout)
    check(found and (colour, text) in log_lines(program),
          "no log line %s %r:\n%s" % (colour, text, program.describe()))


def stop(rt, program):
    rt.stop_kestrova(program, timeout=15)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# ---- scenarios -------------------------------------------------------------------------------

def site(rt):
    """Registration on a fresh account, the unit's install step, an alarm paged, a reload, and the
    README's word on what ddeclient prints."""
    s = Site(rt)

    # A fresh account: no ~/.config yet. Every component registers from the installed tree, and
    # the registry names the installed files.
    home = rt.path("home")
    os.mkdir(home)
    fresh = dict(rt.env, HOME=home)
    for name in ("QUILLANE_REGISTRY", "XDG_CONFIG_HOME"):
        fresh.pop(name)
    registrations = [
        [s.program("opcsim"), "register", os.path.join(s.prefix, "Quillane", "Data", "demo-items.cfg")],
        [s.program("sorvane"), "--register", "--journal", rt.journal_path],
        [s.program("appservices"), "--register"],
        [s.program("regsvr"), s.program("libquandel.so")],
    ]
    for command in registrations:
        done = s.run(command, fresh)
        check(done.returncode == 0, "%s failed on a fresh account:\n%s%s" % (command, done.stdout, done.stderr))
    registry = os.path.join(home, ".config", "quillane", "registry.cfg")
    check(os.path.isfile(registry), "no registry at " + registry)
    for folder in (os.path.dirname(registry), os.path.dirname(os.path.dirname(registry))):
        check(mode(folder) == 0o700, "%s has mode %o, not 700" % (folder, mode(folder)))
    with open(registry) as f:
        paths = [line.split("=", 1)[1].strip('"\n') for line in f if line.startswith("@=\"/")]
    # A server's command line (the paging server's holds its journal), or a bitmap's "file, n".
    installed = [shlex.split(p.split(",")[0])[0] for p in paths if p.startswith(s.prefix)]
    check(len(installed) >= 4, "the registry names no installed files: %s" % paths)
    for path in installed:
        check(os.path.exists(path), "registered but not there: " + path)

    # The service user, whose registry folder does not exist yet: the unit's install step, with
    # the stand-in paging server for this trial (a site registers its own).
    check(not os.path.exists(s.state), "the state folder exists before the install step")
    s.install_step("--paging-stand-in", rt.journal_path)
    registry = s.env["QUILLANE_REGISTRY"]
    check(os.path.isfile(registry), "the install step wrote no registry at " + registry)
    check(mode(os.path.dirname(registry)) == 0o700, "the registry's folder is not private")

    # The configuration where the bootstrap file beside the installed program says.
    with open(s.program("Kestrova.cfg"), "w") as f:
        f.write("[Settings]\nCfgPath=%s\n" % s.state)
    rt.serial_port(1)
    s.write_config(CONFIG % 0)
    kestrova = s.start()
    check(kestrova.wait_stdout("00000000\tConfiguration read from " + s.config, 20),
          "the log does not name the configuration file:\n" + kestrova.describe())
    rt.wait_active(kestrova, timeout=20)
    rt.feed(1, b"FIRE 12;Hall 3\r\n")
    check(rt.wait_journal("[send(*|0171234567|Fire alarm Hall 3|||||)]", timeout=20),
          "the alarm was not paged: %s\n%s" % (rt.journal(), kestrova.describe()))

    # What the README says ddeclient prints, it prints.
    topics = s.run([s.program("ddeclient"), "request", "Kestrova", "System", "Topics"])
    check(topics.returncode == 0 and topics.stdout == "System\tSignal\n",
          "ddeclient printed %r (%s)" % (topics.stdout, topics.stderr))
    with open(README) as f:
        readme = f.read()
    check("prints System<TAB>Signal" in readme, "the README does not say what ddeclient prints")
    # What the README says run-demo builds.
    with open(os.path.join(SOURCE, "scripts", "run-demo")) as f:
        targets = [line.split("--target", 1)[1].split(";")[0].split() for line in f if "--target" in line]
    check(targets == [["Kestrova", "sorvane", "appservices"]]
          and "builds three programs (Kestrova, the stand-in paging server and the stand-in\nservices server)" in readme,
          "the README's word on what scripts/run-demo builds is not what it builds: %s" % targets)

    # A reload empties the log and says so (systemctl reload sends SIGHUP).
    kestrova.process.send_signal(signal.SIGHUP)
    wait_log(kestrova, "00000000", "Configuration read again from " + s.config)
    stop(rt, kestrova)


def failures(rt):
    """A configuration that reads as all defaults says so in red and on stderr; a port that is not
    there names its device and the ports file; the start after it says why nothing is active."""
    s = Site(rt)
    s.install_step("--paging-stand-in", rt.journal_path)
    with open(s.program("Kestrova.cfg"), "w") as f:
        f.write("[Settings]\nCfgPath=%s\n" % s.state)
    # Without a configuration the language is German, as a missing Language means German.
    defaults = " Kestrova läuft mit allen Voreinstellungen: ohne Meldungen, Quellen und Ausgaben."

    def place_folder(path):
        os.mkdir(path)

    def place_random(path):
        with open(path, "wb") as f:
            f.write(os.urandom(4096).replace(b"[", b"{"))

    for what, make, said in (("missing", lambda path: None, "existiert nicht."),
                             ("a folder", place_folder, "ist ein Ordner."),
                             ("random bytes", place_random, "enthält Bytes, die kein Text sind.")):
        if os.path.isdir(s.config):
            os.rmdir(s.config)
        elif os.path.exists(s.config):
            os.remove(s.config)
        make(s.config)
        kestrova = s.start()
        text = "Die Konfigurationsdatei %s %s%s" % (s.config, said, defaults)
        check(wait_until(lambda: "Kestrova: " + text in kestrova.stderr.texts(), 20),
              "%s: not on stderr: %r\n%s" % (what, text, kestrova.describe()))
        wait_log(kestrova, RED, text)
        stop(rt, kestrova)

    # Run as another user, who may not read the file (mode 0600, another owner).
    setpriv = shutil.which("setpriv")
    if os.geteuid() == 0 and setpriv:
        shutil.rmtree(s.config, ignore_errors=True)
        if os.path.exists(s.config):
            os.remove(s.config)
        s.write_config(CONFIG % 0)
        folder = s.state  # every folder above the file may be entered
        while folder != os.path.dirname(rt.dir):
            os.chmod(folder, 0o755)
            folder = os.path.dirname(folder)
        kestrova = s.start([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"])
        text = "Die Konfigurationsdatei %s kann nicht gelesen werden (Permission denied).%s" % (s.config, defaults)
        check(wait_until(lambda: "Kestrova: " + text in kestrova.stderr.texts(), 20),
              "another user: not on stderr: %r\n%s" % (text, kestrova.describe()))
        stop(rt, kestrova)
        os.chmod(s.state, 0o700)
    else:
        print("not run as root: the case of another user is left out")

    # A port whose device is not there: the box and the red line say which device COM2 is and
    # where that comes from; one the ports file does not name is its default device.
    with open(rt.path("ports.cfg"), "a") as f:
        f.write("COM2=%s\n" % rt.path("no-such-device"))
    for port, device in ((1, "COM2 is the device %s (set in the ports file %s)." % (rt.path("no-such-device"),
                                                                                   rt.path("ports.cfg"))),
                         (29, "COM30 is the device /dev/ttyS29 (the ports file %s does not name it)."
                          % rt.path("ports.cfg"))):
        s.write_config(CONFIG % port)
        kestrova = s.start()
        check(wait_until(lambda: device in kestrova.stderr.text(), 20),
              "the box does not name the device: %r\n%s" % (device, kestrova.describe()))
        check(wait_until(lambda: any(device in text for colour, text in log_lines(kestrova) if colour == RED), 10),
              "the red line does not name the device:\n" + kestrova.describe())
        stop(rt, kestrova)

    # The next start: AutoActivate is 0 now, and the log says why and how to activate.
    kestrova = s.start()
    wait_log(kestrova, RED, "Not activated: AutoActivate=0 is stored, as a failed activation leaves it. Mend the "
                            "cause, then activate (command Activate), or set AutoActivate=1 in %s and start "
                            "Kestrova again." % s.config)
    check("[check(Kestrova)]" not in rt.journal(), "activated although AutoActivate is 0")
    stop(rt, kestrova)


if __name__ == "__main__":
    sys.exit(run({"site": site, "failures": failures}, sys.argv))

#!/usr/bin/env python3
"""End to end as a new site does it, from the README: the tree installed with `cmake --install`
into a scratch prefix, then Kestrova run from the installed tree as the example unit
(dist/kestrova.service) runs it: as its service user, with its environment, limits and install
step, until an alarm is paged. What goes wrong on the way must say what and why.

    site                  the README's "Running at a site" to the letter on a fresh service account
                          (useradd), every command run as written, the unit applied as systemd would,
                          an alarm paged; registrations on a fresh account; Tellamire run by an
                          operator who may not enter the state folder
    failures              a configuration that reads as all defaults, a port that is not there,
                          and the next start after it
    registry_left_by_root a lock file, then the registry itself, left by a registration as root:
                          the start goes on, and the install step names the registry and the reason
    activation_says_why   an unregistered paging server (registered later: pages without a
                          restart) and a socket port in use: said in red and on stderr, and still
                          in the window after the reload
    refused_mailbox       a mailbox source whose server refuses the connection, said likewise
    opc_example           the README's OPC example leaves the checkout as it was

    newcomer.py <scenario> <path of Kestrova> <path of sorvane>

The build folder comes from $QUILLANE_BUILD. Exit code 0 passed, 1 failed, 77 skipped.
"""

import grp
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys

from harness import Failure, Program, Skip, check, free_port, require_other_user, run, wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNIT = os.path.join(SOURCE, "dist", "kestrova.service")
README = os.path.join(SOURCE, "README.md")
LOG_WIDTH = 132  # a log line wider than this goes on in the next one
RED = "000000FF"
STATE = "/var/lib/quillane"  # the unit's state folder, mapped into the scenario's folder
ETC = "/etc/quillane"        # the ports file's folder, likewise
PAGING_CLASS = "{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}"
FIRE_SEND = "[send(*|0171234567|Fire alarm Hall 3|||||)]"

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


class ServiceUser:
    """The account the unit names in User=: made by the README's useradd, or "nobody"."""

    def __init__(self, name):
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid, self.home = name, entry.pw_uid, entry.pw_gid, entry.pw_dir


class Site:
    """The installed tree, the unit's environment mapped into the scenario's folder, and the
    programs run from there, as the invoking user or as the unit's service user."""

    def __init__(self, rt, install=True):
        self.rt = rt
        self.build = os.environ.get("QUILLANE_BUILD", "")
        if not os.path.isfile(os.path.join(self.build, "cmake_install.cmake")):
            raise Skip("no build folder in $QUILLANE_BUILD")
        self.prefix = rt.path("prefix")
        if install:
            done = subprocess.run(["cmake", "--install", self.build, "--prefix", self.prefix, "--strip"],
                                  capture_output=True, text=True, timeout=120)
            check(done.returncode == 0, "cmake --install failed:\n" + done.stdout + done.stderr)
        self.bin = os.path.join(self.prefix, "Quillane", "Bin")
        self.state = rt.path(STATE.lstrip("/"))
        self.etc = rt.path(ETC.lstrip("/"))
        self.config = os.path.join(self.state, "Kestrova.cfg")
        self.registry = os.path.join(self.state, "registry.cfg")
        self.journal = os.path.join(self.state, "pages.journal")
        self.unit = self._read_unit()
        self.env = self._unit_environment()
        self.limits = []  # the unit's limits as prlimit sets them, where this machine lets us

    def map(self, text):
        return text.replace("/opt/", self.prefix + "/").replace(STATE, self.state).replace(ETC, self.etc)

    def _read_unit(self):
        unit = {"Environment": []}
        with open(UNIT) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key == "Environment":
                    unit["Environment"].append(value)
                elif key and not key.startswith("#"):
                    unit[key] = value
        for key in ("ExecStart", "ExecStartPre", "User"):
            check(key in unit, "the unit has no %s" % key)
        return unit

    def _unit_environment(self):
        env = dict(self.rt.env)  # the scenario's namespace, ports file and folders
        for name in ("QUILLANE_REGISTRY", "XDG_CONFIG_HOME", "KESTROVA_BOOTSTRAP", "KESTROVA_LOG_MIRROR",
                     "TMPDIR", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"):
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
        return subprocess.run(args, env=env or self.env, capture_output=True, text=True, timeout=60)

    def install_step(self, *args):
        """The unit's ExecStartPre, as the invoking user would run it."""
        step = self.run(self.map(self.unit["ExecStartPre"].lstrip("-")).split() + list(args))
        check(step.returncode == 0, "the install step failed:\n%s%s" % (step.stdout, step.stderr))

    def write_config(self, text, mode=0o600, owner=None):
        os.makedirs(self.state, exist_ok=True)
        with open(self.config, "w") as f:
            f.write(text)
        os.chmod(self.config, mode)
        if owner:
            os.chown(self.config, owner.uid, owner.gid)

    def write_bootstrap(self):
        with open(self.program("Kestrova.cfg"), "w") as f:
            f.write("[Settings]\nCfgPath=%s\n" % self.state)

    def start(self, command_prefix=()):
        """Kestrova as the unit starts it."""
        program = Program("Kestrova", list(command_prefix) + self.map(self.unit["ExecStart"]).split(), self.env)
        self.rt.programs.append(program)
        return program

    # ---- as the unit's service user ----

    def open_to_service_user(self):
        """Every folder above the scenario's files may be entered, as /var/lib and /opt may."""
        folder = self.rt.dir
        while folder != "/":
            os.chmod(folder, os.stat(folder).st_mode | 0o055)
            folder = os.path.dirname(folder)

    def make_state(self, user):
        """The state folder as the unit's StateDirectory= makes it: the service user's, private."""
        self.open_to_service_user()
        os.makedirs(self.state, exist_ok=True)
        os.chown(self.state, user.uid, user.gid)
        os.chmod(self.state, int(self.unit.get("StateDirectoryMode", "0700"), 8))

    def serial_device(self, com):
        """A pseudo-terminal as a serial device of the group dialout, as udev makes /dev/ttyUSB0."""
        self.rt.serial_port(com)
        device = dict(line.split("=", 1) for line in self.rt.read("ports.cfg").splitlines() if "=" in line)["COM%d" % com]
        os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(device, 0o660)
        return device

    def apply_limits(self):
        """The unit's Limit*= lines as prlimit options; a limit this machine does not let even
        root raise (a container without CAP_SYS_RESOURCE) is left out and said."""
        self.limits = []
        for key, option in (("LimitRTPRIO", "--rtprio"), ("LimitNOFILE", "--nofile")):
            if key not in self.unit:
                continue
            limit = "%s=%s:%s" % (option, self.unit[key], self.unit[key])
            if subprocess.run(["prlimit", limit, "true"], capture_output=True).returncode == 0:
                self.limits.append(limit)
            else:
                print("this machine does not let the scenario set %s=%s: left out" % (key, self.unit[key]))

    def as_user(self, user, groups=()):
        """The command prefix that runs a program as the user with the unit's limits and
        supplementary groups."""
        gids = [user.gid] + [grp.getgrnam(name).gr_gid for name in groups]
        prefix = ["prlimit"] + self.limits + ["--"] if self.limits else []
        return prefix + ["setpriv", "--reuid=%d" % user.uid, "--regid=%d" % user.gid,
                         "--groups=" + ",".join(str(gid) for gid in gids), "--"]

    def start_unit(self, user):
        """What `systemctl start kestrova` does: ExecStartPre as the service user, whose failure
        stops the start unless the line begins with "-", then ExecStart. The install step's
        result and Kestrova."""
        command = self.as_user(user, self.unit.get("SupplementaryGroups", "").split())
        env = dict(self.env, HOME=user.home)
        pre = self.unit["ExecStartPre"]
        step = subprocess.run(command + self.map(pre.lstrip("-")).split(), env=env, capture_output=True, text=True,
                              timeout=60)
        if step.returncode != 0 and not pre.startswith("-"):
            raise Failure("the install step failed, and so the unit does not start Kestrova:\n%s%s"
                          % (step.stdout, step.stderr))
        program = Program("Kestrova", command + self.map(self.unit["ExecStart"]).split(), env)
        self.rt.programs.append(program)
        return step, program

    def register_paging_server(self, user):
        """The README's registration of the stand-in paging server, as the service user."""
        done = self.run(self.as_user(user) + ["env", "QUILLANE_REGISTRY=" + self.registry, self.program("sorvane"),
                                              "--register", "--journal", self.journal])
        check(done.returncode == 0, "the paging server's registration failed:\n" + done.stderr)

    def pages(self):
        try:
            with open(self.journal) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_page(self, line, count=1, timeout=20):
        return wait_until(lambda: self.pages().count(line) >= count, timeout)

    def locks(self):
        return sorted(name for name in os.listdir(self.state) if name.endswith(".lock"))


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


def said_on_stderr(program, text, timeout=20):
    check(wait_until(lambda: "Kestrova: " + text in program.stderr.texts(), timeout),
          "not on stderr: %r\n%s" % (text, program.describe()))


def shown_after_reloads(program, line, timeout=20):
    """After a reload (SIGHUP, as systemctl reload sends it) that empties the window, the line is
    in the window again: each "Configuration read again" is followed by it."""
    program.process.send_signal(signal.SIGHUP)

    def shown():
        lines = log_lines(program)
        agains = [i for i, (_, text) in enumerate(lines) if text.startswith("Configuration read again from ")]
        return agains and all(i + 1 < len(lines) and lines[i + 1] == line for i in agains)

    check(wait_until(shown, timeout), "the window no longer shows %r after the reload:\n%s"
          % (line, program.describe()))


def stop(rt, program):
    rt.stop_kestrova(program, timeout=15)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def readme_block(heading):
    """The first shell block after a heading of the README, its commands without comments."""
    with open(README) as f:
        text = f.read()
    start = text.index(heading)
    block = text[text.index("```sh\n", start) + 6:]
    block = block[:block.index("```")]
    return [re.sub(r"\s+#\s.*$", "", line).strip() for line in block.splitlines() if line.strip()]


# ---- scenarios -------------------------------------------------------------------------------

def follow_readme(rt, s):
    """Runs the README's "Running at a site" as written, as root with sudo: the scenario's prefix
    for /opt, its folders for /var/lib/quillane and /etc/quillane, a pseudo-terminal for
    /dev/ttyUSB0, a fresh account for quillane. The unit itself is applied by start_unit, as
    systemd would. The service user."""
    name = "qn%d" % os.getpid()
    s.open_to_service_user()
    device = s.serial_device(1)
    site = rt.path("site")
    os.makedirs(site)
    with open(os.path.join(site, "site.cfg"), "w") as f:
        f.write(CONFIG % 0)
    # sudo as it behaves: the environment reset, and with -u the user's home.
    bin_folder = rt.path("bin")
    os.makedirs(bin_folder)
    with open(os.path.join(bin_folder, "sudo"), "w") as f:
        f.write('#!/bin/sh\n'
                'keep="PATH=$PATH LSAN_OPTIONS=${LSAN_OPTIONS:-} ASAN_OPTIONS=${ASAN_OPTIONS:-}"\n'
                'if [ "$1" = "-u" ]; then\n'
                '  user=$2; shift 2\n'
                '  home=$(getent passwd "$user" | cut -d: -f6)\n'
                '  exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- '
                'env -i $keep HOME="$home" USER="$user" LOGNAME="$user" "$@"\n'
                'fi\n'
                'exec env -i $keep HOME=/root USER=root LOGNAME=root "$@"\n')
    os.chmod(os.path.join(bin_folder, "sudo"), 0o755)
    env = {"PATH": bin_folder + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/root"}
    for variable in ("LSAN_OPTIONS", "ASAN_OPTIONS"):
        if variable in rt.env:
            env[variable] = rt.env[variable]
    user_word = re.compile(r"(?<![\w./-])quillane(?![\w./-])")
    ran = []
    for line in readme_block("## Running at a site"):
        if line.startswith("cmake -S") or "systemctl" in line or "dist/kestrova.service" in line:
            continue  # built already; the unit is applied below as systemd would
        command = line.replace("cmake --install build", "cmake --install %s --prefix %s" % (s.build, s.prefix))
        command = user_word.sub(name, s.map(command)).replace("/dev/ttyUSB0", device)
        done = subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=site, env=env,
                              capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, "the README's command failed: %s\n%s%s" % (line, done.stdout, done.stderr))
        ran.append(line)
    check(any("useradd" in line for line in ran), "the README makes no service account")
    return ServiceUser(name)


def remove_user(rt, name):
    for program in rt.programs:
        program.kill()
    subprocess.run(["userdel", "--force", name], capture_output=True, timeout=30)


def site(rt):
    """The README to the letter on a fresh service account, the unit applied, an alarm paged."""
    require_other_user()
    s = Site(rt, install=False)
    user = follow_readme(rt, s)
    try:
        site_as_service_user(rt, s, user)
    finally:
        remove_user(rt, user.name)


def site_as_service_user(rt, s, user):
    check(mode(s.state) == 0o700 and os.stat(s.state).st_uid == user.uid,
          "the state folder is not the service user's alone")

    # A fresh account (no ~/.config yet) registers every component from the installed tree, and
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
    check(not [n for n in os.listdir(os.path.dirname(registry)) if n.endswith(".lock")], "a lock file was left")
    with open(registry) as f:
        paths = [line.split("=", 1)[1].strip('"\n') for line in f if line.startswith("@=\"/")]
    # A server's command line (the paging server's holds its journal), or a bitmap's "file, n".
    installed = [shlex.split(p.split(",")[0])[0] for p in paths if p.startswith(s.prefix)]
    check(len(installed) >= 4, "the registry names no installed files: %s" % paths)
    for path in installed:
        check(os.path.exists(path), "registered but not there: " + path)

    # The unit: its install step as the service user adds to the registry the README's command
    # made in the state folder, and Kestrova pages. An intercom bus on COM2 shows whether its
    # reader gets the real-time priority the unit's limit allows.
    check(os.path.isfile(s.registry), "the README's registration wrote no registry at " + s.registry)
    device = s.serial_device(2)
    with open(s.map(ETC + "/ports.cfg"), "a") as f:
        f.write("COM2=%s\n" % device)
    with open(s.config, "a") as f:
        f.write("\n[InSource2]\nName=Door bus\nSource=1\nPort=1\nProtocol=1\n")
    s.env["QUILLANE_PORTS"] = s.map(ETC + "/ports.cfg")
    s.apply_limits()
    step, kestrova = s.start_unit(user)
    check(step.returncode == 0, "the install step failed:\n" + step.stderr)
    check(mode(os.path.dirname(s.registry)) == 0o700, "the registry's folder is not private")
    check(not s.locks(), "lock files were left: %s" % s.locks())
    check(kestrova.wait_stdout("00000000\tConfiguration read from " + s.config, 20),
          "the log does not name the configuration file:\n" + kestrova.describe())
    check(s.wait_page("[check(Kestrova)]"), "Kestrova did not activate:\n" + kestrova.describe())
    check(not any(colour == RED for colour, _ in log_lines(kestrova)), "red lines:\n" + kestrova.describe())
    rt.feed(1, b"FIRE 12;Hall 3\r\n")
    check(s.wait_page(FIRE_SEND), "the alarm was not paged: %s\n%s" % (s.pages(), kestrova.describe()))
    if any(limit.startswith("--rtprio") for limit in s.limits):
        def realtime():
            for tid in os.listdir("/proc/%d/task" % kestrova.pid):
                try:
                    if (os.sched_getscheduler(int(tid)) == os.SCHED_FIFO
                            and os.sched_getparam(int(tid)).sched_priority == int(s.unit["LimitRTPRIO"])):
                        return True
                except OSError:
                    pass
            return False
        check(wait_until(realtime, 10), "the intercom reader runs without real-time priority")

    # What the README says ddeclient prints, it prints (to the service user, whose Kestrova it is).
    topics = s.run(s.as_user(user) + [s.program("ddeclient"), "request", "Kestrova", "System", "Topics"])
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

    # Tellamire, run by an operator who may not enter the service user's folder, says so.
    with open(s.program("Tellamire.cfg"), "w") as f:
        f.write("[Settings]\nPath=%s\nFilter1=Fire alarm\n" % s.state)
    operator = ServiceUser("nobody")
    env = dict(rt.env, HOME="/")
    env.pop("TELLAMIRE_ANSWERS", None)
    shown = s.run(s.as_user(operator) + [s.program("Tellamire")], env)
    reason = ('[Tellamire] "%s" ist nicht zu erreichen: Sie dürfen den Ordner "%s" nicht betreten '
              '(Ihnen fehlt dort das Recht x zum Durchsuchen).' % (s.config, s.state))
    check(shown.returncode == 1 and reason in shown.stderr.splitlines(),
          "Tellamire as an operator: exit %d\n%s" % (shown.returncode, shown.stderr))


def failures(rt):
    """A configuration that reads as all defaults says so in red and on stderr; a port that is not
    there names its device and the ports file; the start after it says why nothing is active."""
    s = Site(rt)
    s.install_step("--paging-stand-in", rt.journal_path)
    s.write_bootstrap()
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


def service_site(rt):
    """An installed tree whose unit runs as "nobody", with its state folder, bootstrap file and
    COM1; nothing registered yet."""
    require_other_user()
    s = Site(rt)
    user = ServiceUser("nobody")
    s.make_state(user)
    s.write_bootstrap()
    s.serial_device(1)
    s.apply_limits()
    return s, user


def registry_left_by_root(rt):
    """A registration run as root leaves files the service user cannot write. Neither keeps the
    gateway down, and the install step says which registry and why."""
    s, user = service_site(rt)
    s.write_config(CONFIG % 0, owner=user)
    # Root registered the paging server into the unit's registry (without sudo -u), then gave the
    # registry to the service user as the README says; the lock file, as root's writes always
    # left it, stays root's.
    done = s.run(["env", "QUILLANE_REGISTRY=" + s.registry, s.program("sorvane"), "--register", "--journal", s.journal])
    check(done.returncode == 0, "root's registration failed:\n" + done.stderr)
    os.chown(s.registry, user.uid, user.gid)
    with open(s.registry + ".lock", "w"):
        pass
    step, kestrova = s.start_unit(user)
    check(step.returncode == 0, "the install step failed on root's lock file:\n" + step.stderr)
    check(not s.locks(), "lock files were left: %s" % s.locks())
    check(s.wait_page("[check(Kestrova)]"), "Kestrova did not activate:\n" + kestrova.describe())
    rt.feed(1, b"FIRE 12;Hall 3\r\n")
    check(s.wait_page(FIRE_SEND), "the alarm was not paged: %s\n%s" % (s.pages(), kestrova.describe()))
    stop(rt, kestrova)

    # The registry itself root's: the install step cannot write it and says so, the start goes on,
    # and the paging server it names still pages.
    os.chown(s.registry, 0, 0)
    step, kestrova = s.start_unit(user)
    said = "cannot write the registry %s: Permission denied" % s.registry
    check(step.returncode != 0 and "appservices: " + said in step.stderr.splitlines(),
          "the install step does not say which registry and why:\n%s" % step.stderr)
    check(not s.locks(), "lock files were left: %s" % s.locks())
    check(s.wait_page("[check(Kestrova)]", count=2), "Kestrova did not activate:\n" + kestrova.describe())
    rt.feed(1, b"FIRE 12;Hall 3\r\n")
    check(s.wait_page(FIRE_SEND, count=2), "the alarm was not paged: %s\n%s" % (s.pages(), kestrova.describe()))
    stop(rt, kestrova)


def activation_says_why(rt):
    """What keeps the gateway from paging is said in red and on stderr, and stays in the window."""
    s, user = service_site(rt)

    # No paging server in the unit's registry: said, with the registry; the activation goes on.
    s.write_config(CONFIG % 0, owner=user)
    step, kestrova = s.start_unit(user)
    check(step.returncode == 0, "the install step failed:\n" + step.stderr)
    text = ("Sorvane, the paging server, is not registered: the registry %s has no server for its class %s, so no "
            "message can be sent. Register it there, as the user that runs Kestrova; messages go out once it is."
            % (s.registry, PAGING_CLASS))
    wait_log(kestrova, RED, text)
    said_on_stderr(kestrova, text)
    check(log_lines(kestrova).count((RED, text)) == 1, "said more than once:\n" + kestrova.describe())
    check(kestrova.wait_stdout("00000000\tConfiguration read from " + s.config, 20), "no configuration read")
    kestrova.process.send_signal(signal.SIGHUP)
    wait_log(kestrova, "00000000", "Configuration read again from " + s.config)
    lines = log_lines(kestrova)
    again = lines.index(("00000000", "Configuration read again from " + s.config))
    check((RED, text) in lines[lines.index(("00000000", "Configuration read from " + s.config)) + 1:again],
          "the window does not show it after the reload:\n" + kestrova.describe())
    # Registered now, as the README says: the next alarm is paged without a restart.
    s.register_paging_server(user)
    rt.feed(1, b"FIRE 12;Hall 3\r\n")
    check(s.wait_page(FIRE_SEND), "not paged once registered: %s\n%s" % (s.pages(), kestrova.describe()))
    stop(rt, kestrova)

    # A socket port another program holds: the red line says why, on stderr too, and the reload
    # that follows (the stored AutoActivate=0, or systemctl reload) leaves it in the window.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("0.0.0.0", free_port()))
        held.listen(1)
        port = held.getsockname()[1]
        s.write_config(CONFIG % 0 + "\n[InSource2]\nName=Net\nSource=5\nSocketPort=%d\n" % port, owner=user)
        step, kestrova = s.start_unit(user)
        line = 'Could not open message source "Net=Socket Port %d": Address already in use' % port
        wait_log(kestrova, RED, line)
        said_on_stderr(kestrova, line)
        shown_after_reloads(kestrova, (RED, line))
        stop(rt, kestrova)


def refused_mailbox(rt):
    """A mailbox source whose server refuses the connection: the red line names the source and
    gives the system's reason, on stderr too, and stays in the window after the reload."""
    s, user = service_site(rt)
    s.register_paging_server(user)
    port = free_port()  # nobody listens there
    s.write_config(CONFIG % 0 + "\n[InSource2]\nName=Box\nSource=6\nMailServer=127.0.0.1:%d\nMailUser=alarm\n"
                   "MailPassword=secret\n" % port, owner=user)
    _, kestrova = s.start_unit(user)
    source = 'Could not open message source "Box=E-Mail (POP3) 127.0.0.1:%d"' % port

    def red_line():
        return next((entry for entry in log_lines(kestrova) if entry[0] == RED and entry[1].startswith(source)), None)

    check(wait_until(red_line, 20), "no red line for the mailbox:\n" + kestrova.describe())
    line = red_line()
    check("Connection refused" in line[1], "the red line gives no reason: %r" % line[1])
    said_on_stderr(kestrova, line[1])
    shown_after_reloads(kestrova, line)
    stop(rt, kestrova)


def opc_example(rt):
    """The README's OPC example, run as written in the checkout (with this build folder), gives
    what it says and leaves the checkout as it was: the item file unchanged, no lock file."""
    build = os.environ.get("QUILLANE_BUILD", "")
    if not os.path.isfile(os.path.join(build, "standins", "opc", "opcsim")):
        raise Skip("no opcsim in $QUILLANE_BUILD")
    items = os.path.join(SOURCE, "standins", "opc", "demo-items.cfg")
    with open(items, "rb") as f:
        before = f.read()
    folder = os.listdir(os.path.dirname(items))
    env = dict(rt.env)
    try:
        for line in readme_block("**OPC stand-in**"):
            command = re.sub(r"(?<![\w/.-])build/", build.rstrip("/") + "/", line)
            done = subprocess.run(["bash", "-c", command], cwd=SOURCE, env=env, capture_output=True, text=True,
                                  timeout=60)
            check(done.returncode == 0, "the README's command failed: %s\n%s" % (line, done.stderr))
            if "Plant.Boiler.Temperature" in line:
                check(done.stdout.strip() == "21.5", "%s printed %r" % (line, done.stdout))
        with open(items, "rb") as f:
            check(f.read() == before, "the example changed " + items)
        check(sorted(os.listdir(os.path.dirname(items))) == sorted(folder),
              "the example left files in the checkout: %s"
              % sorted(set(os.listdir(os.path.dirname(items))) - set(folder)))
    finally:
        with open(items, "rb") as f:
            changed = f.read() != before
        if changed:
            with open(items, "wb") as f:
                f.write(before)
        for name in set(os.listdir(os.path.dirname(items))) - set(folder):
            os.remove(os.path.join(os.path.dirname(items), name))


if __name__ == "__main__":
    sys.exit(run({"site": site, "failures": failures, "registry_left_by_root": registry_left_by_root,
                  "activation_says_why": activation_says_why, "refused_mailbox": refused_mailbox,
                  "opc_example": opc_example}, sys.argv))

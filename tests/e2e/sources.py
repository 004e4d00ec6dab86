#!/usr/bin/env python3
"""End-to-end scenarios of the sources that are not serial ports: polled files, TCP socket ports,
the SMTP server, POP3 mailboxes, the DDE topic "Signal", and input that is too big or binary.
Each case ends as the paging command in the stand-in paging server's journal and as the coloured
lines of Kestrova's log.

    sources.py <scenario> <path of Kestrova> <path of sorvane>

The environment names the peers that are built here: DDECLIENT (ddeclient) and DOVECOT_RUN
(dovecot_run). Exit code 0 passed, 1 failed, 77 skipped.
"""

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from harness import Program, Skip, abstract_names, check, free_port, run, wait_until
from faults import check_each_paged_once
from scenarios import BLACK, GREEN, RED, mirrored, settings

CHECK = "[check(Kestrova)]"
# Every line with FIRE in it is paged to R as "<source> <line>".
FIRE_MESSAGE = """
[Message1]
Name=Fire
MidTrigger1=FIRE
Receiver=R
Text={{$INPORT}} {{$MESSAGE}}
"""


def send_of(text, receiver="R"):
    return "[send(*|%s|%s|||||)]" % (receiver, text)


def sends(rt):
    return [j for j in rt.journal() if j.startswith("[send(")]


def expect_send(rt, kestrova, text, timeout=10):
    check(rt.wait_journal(send_of(text), timeout=timeout),
          "no %r in the journal: %s\n%s" % (send_of(text), sends(rt)[-10:], kestrova.describe()))


def expect_paged(rt, kestrova, source, line, timeout=10):
    """The line of the source was paged: journal, green log line, red echo of the text."""
    expect_send(rt, kestrova, "%s %s" % (source, line), timeout)
    mirrored(kestrova, GREEN, line)
    mirrored(kestrova, RED, "Message to R: %s %s" % (source, line))


def source_section(n, name, kind, **keys):
    return "\n[InSource%d]\nName=%s\nSource=%d\n" % (n, name, kind) + "".join(
        "%s=%s\n" % (key, value) for key, value in keys.items())


def write_file(path, data, mode="ab"):
    with open(path, mode) as f:
        f.write(data)


def sanitized(pid):
    """Whether the process runs under AddressSanitizer, whose quarantine keeps freed memory
    resident (256 MB by default) and so raises the high-water mark without any leak."""
    with open("/proc/%d/maps" % pid) as f:
        return any("libasan" in row for row in f)


def vm_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith(field + ":"):
                return int(row.split()[1])
    return 0


def reload(rt, kestrova, config):
    """Writes the configuration and makes Kestrova read it (SIGHUP); waits for the activation."""
    checks = rt.journal().count(CHECK)
    rt.write_config(config)
    kestrova.process.send_signal(signal.SIGHUP)
    check(rt.wait_journal(CHECK, count=checks + 1), "no activation after the reload:\n" + kestrova.describe())


# ---- files --------------------------------------------------------------------------------------

def file_sources(rt):
    """A pattern source (*.txt) reads and empties every matching file, not the others; a file
    that does not exist yet is looked at about every second; RemoveFile deletes the file read."""
    rt.start_sorvane()
    drop = rt.path("drop")
    os.mkdir(drop)
    single = rt.path("single.log")
    rt.write_config(settings() + FIRE_MESSAGE
                    + source_section(1, "Drop", 2, File=os.path.join(drop, "*.txt"))
                    + source_section(2, "Single", 2, File=single, RemoveFile=1))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    # Files that appear after the start: both sources are still looking every second.
    time.sleep(1.5)
    write_file(os.path.join(drop, "a.txt"), b"FIRE 1\r\n")
    write_file(os.path.join(drop, "b.txt"), b"FIRE 2\r\nsmoke only\r\n")
    write_file(os.path.join(drop, "c.dat"), b"FIRE 3\r\n")
    appeared = time.monotonic()
    write_file(single, b"FIRE 4\n")
    expect_paged(rt, kestrova, "Drop", "FIRE 1", timeout=5)
    expect_paged(rt, kestrova, "Drop", "FIRE 2")
    expect_paged(rt, kestrova, "Single", "FIRE 4")
    check(time.monotonic() - appeared < 3, "the new files were read only after %.1f s" % (time.monotonic() - appeared))
    mirrored(kestrova, BLACK, "smoke only")
    check(wait_until(lambda: not os.path.exists(single), 5), "RemoveFile did not delete the file")
    for name, size in (("a.txt", 0), ("b.txt", 0), ("c.dat", 8)):
        check(os.path.getsize(os.path.join(drop, name)) == size,
              "%s holds %d bytes, expected %d" % (name, os.path.getsize(os.path.join(drop, name)), size))
    check(send_of("Drop FIRE 3") not in sends(rt), "a file outside the pattern was read")
    rt.stop_kestrova(kestrova)


# The system calls that take a file from its writers or empty it; the race scenario makes each of
# them last 200 ms, so that appends fall into the moment a file is taken.
TAKING_CALLS = "ftruncate,rename,renameat,renameat2"


def start_slowed_kestrova(rt):
    """Kestrova run under strace, which delays every call of TAKING_CALLS by 200 ms (and stops it on
    no other call); without strace, Kestrova as it is."""
    strace = shutil.which("strace")
    if not strace:
        print("strace is not installed: the moment a file is taken is not widened")
        return rt.start_kestrova()
    env = dict(rt.env, KESTROVA_LOG_MIRROR="-", KESTROVA_STATUS_MIRROR=rt.path("status.txt"))
    # A sanitized build cannot check for leaks under ptrace: the check itself would fail the end.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [rt.env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    program = Program("Kestrova under strace", [strace, "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null",
                                                "-e", "trace=" + TAKING_CALLS,
                                                "-e", "inject=%s:delay_enter=200000" % TAKING_CALLS,
                                                rt.kestrova], env)
    rt.programs.append(program)
    return program


def stop_slowed_kestrova(rt, program):
    """SIGTERM to Kestrova itself (strace passes on no signal it gets), and its orderly end."""
    children = "/proc/%d/task/%d/children" % (program.pid, program.pid)
    if program.name.endswith("strace") and os.path.exists(children):
        with open(children) as f:
            pids = [int(pid) for pid in f.read().split()]
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        code = program.wait_exit(20)
        check(code == 0, "Kestrova under strace ended with %s:\n%s" % (code, program.describe()))
        return
    rt.stop_kestrova(program)


def file_race(rt):
    """A logger appends 10,000 numbered lines in bursts of odd sizes (lines cut between bursts),
    opening the file, appending and closing it without any lock, while Kestrova reads the file;
    every call by which Kestrova takes the file from its writers, or empties it, is made to last
    200 ms, so that appends fall into that moment. Every number is paged exactly once, in order,
    and the file is left empty."""
    rt.start_sorvane()
    path = rt.path("alarms.log")
    rt.write_config(settings("ShowSentMessages=0\n") + FIRE_MESSAGE + source_section(1, "F", 2, File=path))
    kestrova = start_slowed_kestrova(rt)
    rt.wait_active(kestrova)
    total = 10000
    data = b"".join(b"FIRE %d\n" % n for n in range(1, total + 1))
    rng = random.Random(19)
    at = 0
    # About five seconds of bursts: Kestrova, looking every second while the file is missing,
    # takes the file in the middle of them; the rest comes at its next look, 30 s later.
    while at < len(data):
        size = rng.randint(40, 700)
        write_file(path, data[at:at + size])  # opened for appending, written, closed: a logger
        at += size
        time.sleep(0.02)

    check_each_paged_once(rt, "F", total, 60)
    check(os.path.getsize(path) == 0, "the file was not emptied")
    check(not os.path.exists(taken_name(path)), "the taken file was left behind")
    stop_slowed_kestrova(rt, kestrova)


def taken_name(path):
    """The private name under which a file source reads the file."""
    folder, name = os.path.split(path)
    return os.path.join(folder, "." + name + "~kestrova")


# ---- sockets ------------------------------------------------------------------------------------

def socket_nc(rt):
    """A socket source fed by nc: two lines in one block, a line split across two blocks, a
    client that disconnects in the middle of a line (which ends the line) and one that connects
    afterwards."""
    if not shutil.which("nc"):
        raise Skip("nc is not installed")
    rt.start_sorvane()
    port = free_port()
    rt.write_config(settings() + FIRE_MESSAGE + source_section(1, "Net", 5, SocketPort=port))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)

    both = subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=b"FIRE 1\r\nFIRE 2\r\n", timeout=10)
    check(both.returncode == 0, "nc failed")
    expect_paged(rt, kestrova, "Net", "FIRE 1")
    expect_paged(rt, kestrova, "Net", "FIRE 2")

    nc = subprocess.Popen(["nc", "-N", "127.0.0.1", str(port)], stdin=subprocess.PIPE)
    nc.stdin.write(b"FIRE 3 fir")
    nc.stdin.flush()
    time.sleep(0.5)  # a block of its own, read by an earlier poll
    nc.stdin.write(b"st half\r\nFIRE 4 cut of")
    nc.stdin.flush()
    time.sleep(0.5)
    nc.stdin.close()  # gone in the middle of a line: the line ends with the client
    check(nc.wait(10) == 0, "nc failed")
    expect_paged(rt, kestrova, "Net", "FIRE 3 first half")
    expect_paged(rt, kestrova, "Net", "FIRE 4 cut of")
    subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=b"FIRE 5\r\n", timeout=10)
    expect_paged(rt, kestrova, "Net", "FIRE 5")
    check(len(sends(rt)) == 5, "journal: %s" % sends(rt))
    rt.stop_kestrova(kestrova)


def socket_clients(rt):
    """Clients of one socket source each have a line of their own: one client's half line never
    joins another's alarm. A device that sends 300 one-byte segments before its alarm gets the
    alarm paged within 3 s. A reload that keeps the source's port keeps its clients connected,
    half lines and all; one that changes the port disconnects them, ends their half lines, and
    says so in the log."""
    rt.start_sorvane()
    port = free_port()

    def config(text, socket_port):
        return (settings() + FIRE_MESSAGE.replace("{{$INPORT}}", text)
                + source_section(1, "Net", 5, SocketPort=socket_port))

    rt.write_config(config("{{$INPORT}}", port))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    first = socket.create_connection(("127.0.0.1", port), timeout=10)
    first.sendall(b"zz")
    time.sleep(0.3)  # read before the other client's alarm
    with socket.create_connection(("127.0.0.1", port), timeout=10) as second:
        second.sendall(b"FIRE 1\r\n")
        expect_paged(rt, kestrova, "Net", "FIRE 1")
    first.sendall(b"FIRE 2\r\n")
    expect_paged(rt, kestrova, "Net", "zzFIRE 2")

    with socket.create_connection(("127.0.0.1", port), timeout=10) as device:
        device.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(300):
            device.send(b".")
            time.sleep(0.002)
        device.sendall(b"\r\nFIRE 3\r\n")
        sent = time.monotonic()
        expect_send(rt, kestrova, "Net FIRE 3")
        check(time.monotonic() - sent < 3, "the alarm after 300 segments came %.1f s late" % (time.monotonic() - sent))

    first.sendall(b"FIRE 4 fir")
    time.sleep(0.3)
    reload(rt, kestrova, config("new", port))
    first.sendall(b"st\r\nFIRE 5 ha")
    expect_send(rt, kestrova, "new FIRE 4 first")
    time.sleep(0.3)
    reload(rt, kestrova, config("new", free_port()))
    expect_send(rt, kestrova, "new FIRE 5 ha")
    mirrored(kestrova, RED, 'Socket source "Net": 1 client connection(s) closed.')
    first.settimeout(10)
    check(first.recv(1) == b"", "the client was not disconnected")
    first.close()
    rt.stop_kestrova(kestrova)


# ---- the SMTP server ----------------------------------------------------------------------------

MAIL_MESSAGE = """
[Message1]
Name=Mail
MidTrigger1=FIRE
Receiver=R
Text={{$INPORT}} {{$MESSAGE}} /{{$MAILFROM}}/{{$MAILTO}}/{{$SUBJECT}}
"""


def smtp_swaks(rt):
    """Mails delivered with swaks become lines of the source "Mail" by the [MailServer] settings:
    the subject and every body line, empty ones kept; the packed body (with the CR LF that peers
    rely on); the sender and the first recipient in front; the mail variables in the text. An
    SMTP port that is taken is said once in red with its remedy, and the other sources run on."""
    if not shutil.which("swaks"):
        raise Skip("swaks is not installed")
    rt.start_sorvane()
    port = free_port()
    path = rt.path("other.log")

    def config(mail):
        return settings() + "[MailServer]\n" + mail + MAIL_MESSAGE + source_section(1, "Other", 2, File=path)

    rt.write_config(config("UseSubject=1\nUseBody=1\nPackBody=0\n"))
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(port)})
    rt.wait_active(kestrova)

    def start_swaks(subject, body):
        return subprocess.Popen(
            ["swaks", "--server", "127.0.0.1:%d" % port, "--from", "sender@plant.example",
             "--to", "first@duty.example,second@duty.example", "--header", "Subject: " + subject,
             "--body", body, "--silent", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def swaks(subject, body):
        client = start_swaks(subject, body)
        out, err = client.communicate(timeout=30)
        check(client.returncode == 0, "swaks failed: %s %s" % (out, err))

    tail = "/sender@plant.example/first@duty.example/%s"
    swaks("FIRE hall 1", "FIRE body 1\r\n\r\nFIRE body 2")
    expect_send(rt, kestrova, "Mail FIRE hall 1 " + tail % "FIRE hall 1")
    expect_send(rt, kestrova, "Mail FIRE body 1 " + tail % "FIRE hall 1")
    expect_send(rt, kestrova, "Mail FIRE body 2 " + tail % "FIRE hall 1")
    mirrored(kestrova, GREEN, "FIRE hall 1")
    mirrored(kestrova, GREEN, "FIRE body 2")
    mirrored(kestrova, BLACK, "")  # the empty body line is a line of its own

    # Packed: the body in one line, its line breaks as blanks and a CR LF at its end.
    reload(rt, kestrova, config("UseSubject=0\nUseBody=1\nPackBody=1\n"))
    swaks("packed", "FIRE a\r\nFIRE b  ")
    expect_send(rt, kestrova, "Mail FIRE a FIRE b\\r\\n " + tail % "packed")
    mirrored(kestrova, GREEN, "FIRE a FIRE b")

    # Sender and recipient in front of the subject line; the body is left out.
    reload(rt, kestrova, config("UseSubject=1\nUseBody=0\nIncMailFrom=1\nIncMailTo=1\n"))
    swaks("FIRE door", "not sent")
    expect_send(rt, kestrova, "Mail [FROM:sender@plant.example][TO:first@duty.example]FIRE door "
                + tail % "FIRE door")
    check(not [s for s in sends(rt) if "not sent" in s], "the body was sent: %s" % sends(rt))

    # Mails that arrive while the configuration is read again wait for the new one.
    checks = rt.journal().count(CHECK)
    rt.write_config(config("UseSubject=1\nUseBody=0\n"))
    clients = [start_swaks("FIRE reload %d" % n, "x") for n in range(3)]
    kestrova.process.send_signal(signal.SIGHUP)
    for client in clients:
        check(client.wait(30) == 0, "swaks failed during the reload")
    check(rt.wait_journal(CHECK, count=checks + 1), "no activation after the reload")
    for n in range(3):
        expect_send(rt, kestrova, "Mail FIRE reload %d " % n + tail % ("FIRE reload %d" % n))

    # A second gateway finds the port taken: one red line says why and what to do, and its
    # file source pages all the same.
    second_dir = rt.path("second")
    os.mkdir(second_dir)
    rt.write_config(settings() + FIRE_MESSAGE + source_section(1, "Second", 2, File=os.path.join(second_dir, "x.log")),
                    instance="Two")
    second = rt.start_kestrova("Two", extra_env={"KESTROVA_SMTP_PORT": str(port)})
    rt.wait_active(second, checks=rt.journal().count(CHECK) + 1)
    line = mirrored(second, RED, "No mail: SMTP port %d not open (Address already in use). Set KESTROVA_SMTP_PORT "
                    "or setcap cap_net_bind_service=+ep Kestrova" % port)
    check(second.stdout.texts().count(second.stdout.texts()[line]) == 1, "the SMTP failure was said more than once")
    write_file(os.path.join(second_dir, "x.log"), b"FIRE 9\n")
    expect_send(rt, second, "Second FIRE 9")
    rt.stop_kestrova(second)
    rt.stop_kestrova(kestrova)


# ---- POP3 mailboxes -----------------------------------------------------------------------------

def start_dovecot(rt):
    """A dovecot of the scenario's own (DOVECOT_RUN): its POP3 port and the mailbox's maildir."""
    dovecot_run = os.environ.get("DOVECOT_RUN", "")
    if not os.access(dovecot_run, os.X_OK):
        raise Skip("dovecot_run is not built: " + dovecot_run)
    dovecot = rt.start_program("dovecot", [dovecot_run])
    wait_until(lambda: len(dovecot.stdout.texts()) >= 2 or not dovecot.alive(), 30)
    if not dovecot.alive() and dovecot.wait_exit(1) == 77:
        raise Skip("dovecot is not installed")
    check(len(dovecot.stdout.texts()) >= 2, "dovecot did not start:\n" + dovecot.describe())
    port = int(dovecot.stdout.texts()[0].split()[1])
    maildir = dovecot.stdout.texts()[1].split(" ", 1)[1]
    return port, maildir


def mailbox_dovecot(rt):
    """A mailbox source against a real dovecot: MailFields 1 (subject), 2 (body), 4 (sender in
    front), 8 (recipient in front) and 0x10 (packed body); every mail is deleted on the server
    once it was read."""
    port, maildir = start_dovecot(rt)
    rt.start_sorvane()

    def config(fields):
        return settings() + FIRE_MESSAGE + source_section(
            1, "Box", 6, MailServer="127.0.0.1:%d" % port, MailUser="alarm", MailPassword="secret", MailFields=fields)

    def deliver(n, subject, body):
        text = ("From: plant@site.example\nTo: duty@site.example\nSubject: %s\n"
                "Date: Sat, 12 Dec 2026 10:00:00 +0000\n\n%s" % (subject, body))
        temporary = os.path.join(maildir, "tmp", "%d.host" % n)
        write_file(temporary, text.encode(), "wb")
        os.rename(temporary, os.path.join(maildir, "new", "%d.host" % n))

    def left():
        return sum(len(os.listdir(os.path.join(maildir, sub))) for sub in ("new", "cur"))

    rt.write_config(config(1))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    cases = [
        (1, "FIRE subject 1", "FIRE not read\n", ["FIRE subject 1"]),
        (2, "not read", "FIRE body a\nFIRE body b\n", ["FIRE body a", "FIRE body b"]),
        (4 | 2, "x", "FIRE from\n", ["[FROM:plant@site.example]FIRE from"]),
        (8 | 1, "FIRE to", "", ["[TO:duty@site.example]FIRE to"]),
        (0x10 | 2, "x", "FIRE p1\nFIRE p2\n", ["FIRE p1 FIRE p2"]),
    ]
    for n, (fields, subject, body, lines) in enumerate(cases, 1):
        reload(rt, kestrova, config(fields))
        deliver(n, subject, body)  # read within the 10 s of the mailbox's poll
        for line in lines:
            expect_paged(rt, kestrova, "Box", line, timeout=15)
        check(wait_until(lambda: left() == 0, 10), "MailFields %d: the mail was not deleted" % fields)
    check(len(sends(rt)) == 6, "journal: %s" % sends(rt))
    rt.stop_kestrova(kestrova)


# ---- DDE ----------------------------------------------------------------------------------------

def dde_signal(rt):
    """ddeclient executes [MessageId(FIRE 12)] on service Kestrova, topic Signal: a line of the
    source "DDE" and Result 1; [messageid()] and a command without ")]" are not processed and
    leave Result 0; an inactive gateway answers Result 1 and pages nothing."""
    ddeclient = os.environ.get("DDECLIENT", "")
    if not os.access(ddeclient, os.X_OK):
        raise Skip("ddeclient is not built: " + ddeclient)
    rt.start_sorvane()

    def dde(*args):
        return subprocess.run([ddeclient, *args], env=rt.env, capture_output=True, text=True, timeout=30)

    def result():
        answer = dde("request", "Kestrova", "Signal", "Result")
        check(answer.returncode == 0, "Result could not be read: %s" % answer.stderr)
        return answer.stdout.strip()

    prefix = rt.ns + "quillane/dde/KESTROVA/"
    for active in (0, 1):
        rt.write_config("[Settings]\nAutoActivate=%d\nLanguage=1\n" % active + FIRE_MESSAGE)
        kestrova = rt.start_kestrova()
        if active:
            rt.wait_active(kestrova)
        check(wait_until(lambda: any(n.startswith(prefix) for n in abstract_names()), 10),
              "no DDE service:\n" + kestrova.describe())
        taken = dde("execute", "Kestrova", "Signal", "  [MessageId(FIRE 12)] ")
        check(taken.returncode == 0, "the execute was refused: %s" % taken.stderr)
        check(result() == "1", "Result after a valid command: %s" % result())
        if not active:
            time.sleep(0.5)
            check(not sends(rt), "an inactive gateway paged: %s" % sends(rt))
            rt.stop_kestrova(kestrova)
            continue
        expect_paged(rt, kestrova, "DDE", "FIRE 12")
        for refused in ("[messageid()]", "[MessageId(FIRE 13"):
            answer = dde("execute", "Kestrova", "Signal", refused)
            check(answer.returncode != 0, "%s was processed" % refused)
            check(result() == "0", "Result after %s: %s" % (refused, result()))
        dde("execute", "Kestrova", "Signal", "[MESSAGEID(FIRE 14)]")
        expect_paged(rt, kestrova, "DDE", "FIRE 14")
        check(len(sends(rt)) == 2, "journal: %s" % sends(rt))
        rt.stop_kestrova(kestrova)


# ---- bad input ----------------------------------------------------------------------------------

def bad_input(rt):
    """A 100 MB file, a file of binary bytes and a socket client that sends 50 MB without a line
    end: the gateway keeps paging its other source meanwhile, its memory stays within 64 MB of
    what it used before (a source holds at most 1 MiB of a file or of a socket's input at a
    time: the rest waits in the file, or in the client, which TCP slows down), every byte is
    read, and the log says once for each of the floods that it is held back."""
    if not shutil.which("nc"):
        raise Skip("nc is not installed")
    rt.start_sorvane()
    port = free_port()
    big, binary, good = rt.path("big.log"), rt.path("binary.log"), rt.path("good.log")
    rt.write_config(settings("ShowInMessages=0\n") + FIRE_MESSAGE
                    + source_section(1, "Big", 2, File=big)
                    + source_section(2, "Binary", 2, File=binary)
                    + source_section(3, "Net", 5, SocketPort=port)
                    + source_section(4, "Good", 2, File=good))
    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    time.sleep(1)
    before = vm_kib(kestrova.pid, "VmRSS")

    # Each written beside and renamed into place, so that the gateway never reads half a file.
    chunk = b"noise without an alarm in it, line %08d\n"
    with open(big + ".new", "wb") as f:
        block = b"".join(chunk % n for n in range(100000))
        while f.tell() < 100 * 1024 * 1024:
            f.write(block)
    write_file(binary + ".new", bytes(random.Random(7).getrandbits(8) for _ in range(300000)), "wb")
    os.rename(big + ".new", big)
    os.rename(binary + ".new", binary)
    flood = subprocess.Popen(["nc", "-N", "127.0.0.1", str(port)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)

    def send_flood():
        try:
            payload = b"x" * (1024 * 1024)
            for _ in range(50):
                flood.stdin.write(payload)
            flood.stdin.close()
        except BrokenPipeError:
            pass  # checked below: nc fails

    sender = threading.Thread(target=send_flood)
    sender.start()
    write_file(good, b"FIRE served\n")
    expect_paged(rt, kestrova, "Good", "FIRE served", timeout=10)
    held = 'Message source "%s" floods: what it sends further waits where it is (nothing is lost) until the ' \
           'lines before it are handled.'
    for source in ("Big", "Net"):
        mirrored(kestrova, RED, held % source, timeout=30)
    sender.join(180)
    check(flood.wait(180) == 0, "the flooding client was cut off")
    check(wait_until(lambda: os.path.getsize(binary) == 0 and os.path.getsize(big) == 0
                     and not os.path.exists(taken_name(big)), 180),
          "the bad files were not read through")
    for source in ("Big", "Net"):
        said = [t for t in kestrova.stdout.texts() if t == RED + "\t" + held % source]
        check(len(said) == 1, "%s held back said %d times" % (source, len(said)))
    grown = vm_kib(kestrova.pid, "VmHWM") - before
    # Under AddressSanitizer the figure says nothing about what a source holds: freed memory stays
    # in its quarantine and in size classes of their own; the plain build checks the bound.
    if sanitized(kestrova.pid):
        print("memory grew by %d KiB (sanitized build: not checked)" % grown)
    else:
        check(grown < 64 * 1024, "memory grew by %d KiB" % grown)
    write_file(good, b"FIRE still served\n")
    expect_paged(rt, kestrova, "Good", "FIRE still served", timeout=35)
    rt.stop_kestrova(kestrova, timeout=30)


SCENARIOS = {f.__name__: f for f in (file_sources, file_race, socket_nc, socket_clients, smtp_swaks, mailbox_dovecot,
                                     dde_signal, bad_input)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

#!/usr/bin/env python3
"""End-to-end scenarios of ISDN calls in Kestrova: the real program hosts the ISDN control
libquandel.so (registered with regsvr in the scenario's private registry), which binds the CAPI
test double; the double takes incoming calls from a script file and journals what the control
puts. A stand-in control serves the case of a property that cannot be read.

    isdn.py <scenario> <path of Kestrova> <path of sorvane>

The other programs come from the environment: REGSVR, QUANDEL_MODULE, CAPI_STANDIN,
FAKE_QUANDEL and TRACE_RECORDER. Exit code 0 passed, 1 failed, 77 skipped (something is not
built).
"""

import ctypes
import os
import re
import subprocess
import sys
import time

from harness import Skip, check, run, wait_until

GREEN = "00008000"
CONFIG = """[Settings]
AutoActivate=%d
Language=1

[Message1]
Name=Incoming call
MidTrigger1=-21
Receiver=0170111
Text=Call {{$MESSAGE}} from {{$INPORT}}

[Message2]
Name=Fire alarm
LeftTrigger=FIRE
Receiver=0171234567
Text=Fire

[InSource1]
Name=Alarm
Source=1
Port=0
Baud=9600
"""
FIRE_SEND = "[send(*|0171234567|Fire|||||)]"


def call_send(line):
    return "[send(*|0170111|Call %s from ISDN|||||)]" % line


def tool(name):
    path = os.environ.get(name, "")
    if not os.path.exists(path):
        raise Skip("%s is not built: %r" % (name, path))
    return path


def register(rt, module):
    result = subprocess.run([tool("REGSVR"), module], env=rt.env, capture_output=True, text=True, timeout=30)
    check(result.returncode == 0, "regsvr %s failed: %s" % (module, result.stderr))


def start(rt, auto_activate=1, module=None, capi_lib=None, messages=""):
    """The paging server, a serial source on COM1 and Kestrova, with the CAPI double bound (or
    the CAPI library named) and the control registered (unless module is None); messages are
    added to the configuration's."""
    rt.start_sorvane()
    rt.serial_port(1)
    rt.write_config(CONFIG % auto_activate + messages)
    if module:
        register(rt, module)
    kestrova = rt.start_kestrova(extra_env={
        "QUANDEL_CAPI_LIB": capi_lib or tool("CAPI_STANDIN"),
        "CAPI_STANDIN_SCRIPT": rt.path("calls"),
        "CAPI_STANDIN_JOURNAL": rt.path("capi.journal"),
        "FAKE_QUANDEL_TRIGGER": rt.path("trigger"),
        "FAKE_QUANDEL_JOURNAL": rt.path("fake.journal"),
        "HOME": rt.dir,  # no CAPI configuration of the user's
    })
    if auto_activate:
        rt.wait_active(kestrova)
    return kestrova


def place_calls(rt, script):
    """Lines for the CAPI double: calls as the network reports them, and pauses between them."""
    check(wait_until(lambda: not os.path.exists(rt.path("calls")), 10), "the last calls were not taken")
    rt.write("calls.new", "".join(line + "\n" for line in script))
    os.rename(rt.path("calls.new"), rt.path("calls"))


def place_call(rt, called, calling):
    """An incoming speech call, as the network reports it to the CAPI double."""
    place_calls(rt, ["connect_ind 1 %s %s" % (called, calling or "-")])


def capi_puts(rt):
    return rt.read("capi.journal").splitlines()


def rejects(rt):
    """The calls the control has handled: each incoming call with a called number is ignored
    (CONNECT_RESP with reject 1) in the same tick that fires its event."""
    return [line for line in capi_puts(rt) if line.startswith("put 02 83 ") and line.endswith("reject=1")]


def logged(kestrova, text):
    return GREEN + "\t" + text in kestrova.stdout.texts()


def call_sends(rt):
    """The paging commands of ISDN lines, in the order the paging server took them."""
    return [line for line in rt.journal() if line.endswith(" from ISDN|||||)]")]


def wait_calls(rt, kestrova, lines, timeout):
    """Waits until the paging server has the commands of exactly these lines, in this order,
    after those it had already; returns the seconds it took."""
    before = len(call_sends(rt))
    expected = [call_send(line) for line in lines]
    began = time.monotonic()
    wait_until(lambda: len(call_sends(rt)) >= before + len(expected), timeout, step=0.05)
    took = time.monotonic() - began
    time.sleep(0.5)  # a duplicate would follow at the next tick
    got = call_sends(rt)[before:]
    check(got == expected, "calls paged as\n  %s\nnot as\n  %s\n%s" % (got, expected, kestrova.describe()))
    for line in lines:
        check(kestrova.stdout.texts().count(GREEN + "\t" + line) == 1, "line %r not logged once" % line)
    return took


def isdn_call(rt):
    """The control listens once Kestrova runs; a call from 049301234 to 21 becomes the line
    "049301234-21" of the source ISDN and its paging command; a call without a calling number
    gives "-21"; the serial source goes on meanwhile."""
    kestrova = start(rt, module=tool("QUANDEL_MODULE"))
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))

    place_call(rt, "21", "049301234")
    check(rt.wait_journal(call_send("049301234-21")), "no paging command for the call: %s\n%s"
          % (rt.journal(), kestrova.describe()))
    check(wait_until(lambda: logged(kestrova, "049301234-21"), 5), "no line for the call:\n" + kestrova.describe())

    place_call(rt, "21", "")
    check(rt.wait_journal(call_send("-21")), "no paging command for the call without a caller: %s\n%s"
          % (rt.journal(), kestrova.describe()))
    check(wait_until(lambda: logged(kestrova, "-21"), 5), "no line '-21':\n" + kestrova.describe())
    check(len(rejects(rt)) == 2, "each call is handled once: %s" % capi_puts(rt))
    check(rt.journal().count(call_send("049301234-21")) == 1, "the first call was sent more than once")

    rt.feed(1, b"FIRE 1\r\n")
    check(rt.wait_journal(FIRE_SEND), "the serial source stopped: %s" % rt.journal())
    rt.stop_kestrova(kestrova)


def isdn_unregistered(rt):
    """Without a registered control Kestrova runs without ISDN: nothing takes the call, no line
    arises, and the other sources work."""
    kestrova = start(rt, module=None)
    place_call(rt, "21", "049301234")
    rt.feed(1, b"FIRE 1\r\n")
    check(rt.wait_journal(FIRE_SEND), "the serial source does not work: %s\n%s" % (rt.journal(), kestrova.describe()))
    time.sleep(1)  # the control, were it there, would have taken the call within 250 ms
    check(os.path.exists(rt.path("calls")), "somebody took the call")
    check(not any("-21" in line for line in rt.journal()), "a line reached the paging server: %s" % rt.journal())
    check(not any("-21" in line for line in kestrova.stdout.texts()), "a line was logged:\n" + kestrova.describe())
    check(kestrova.alive(), "Kestrova ended:\n" + kestrova.describe())
    rt.stop_kestrova(kestrova)


def isdn_failing_read(rt):
    """A control whose CallerNumber cannot be read: the event passes no line on, and Kestrova
    goes on; the same control with readable numbers gives its line."""
    kestrova = start(rt, module=tool("FAKE_QUANDEL"))
    fake = lambda: rt.read("fake.journal").splitlines()
    check(wait_until(lambda: fake()[:2] == ["put 1", "put -514"], 5),
          "the control was not switched on with ListenServices and Enabled: %s" % fake())

    rt.write("trigger", "fail\n")
    check(wait_until(lambda: "get 3 failed" in fake(), 10), "the event was not handled: %s\n%s"
          % (fake(), kestrova.describe()))
    check("get 4" not in fake(), "CalledNumber was read after CallerNumber failed: %s" % fake())

    rt.write("trigger", "ok\n")
    check(rt.wait_journal(call_send("111-21")), "no line once the numbers read: %s\n%s" % (rt.journal(), kestrova.describe()))
    # The journal holds the paging server's checks as well: one at the activation, one about a
    # second after the start, which a busy machine may bring before the call.
    sent = [j for j in rt.journal() if j.startswith("[send(")]
    check(sent == [call_send("111-21")], "the failed read passed something on: %s" % rt.journal())
    rt.stop_kestrova(kestrova)


def isdn_inactive(rt):
    """While the document is not active, a call the control reports gives no line."""
    kestrova = start(rt, auto_activate=0, module=tool("QUANDEL_MODULE"))
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))
    place_call(rt, "21", "049301234")
    check(wait_until(lambda: rejects(rt), 10), "the control did not take the call: %s" % capi_puts(rt))
    time.sleep(0.5)
    check(not logged(kestrova, "049301234-21"), "an inactive document logged the call:\n" + kestrova.describe())
    check(rt.journal() == [], "an inactive document sent: %s" % rt.journal())
    rt.stop_kestrova(kestrova)


def isdn_calls_close_together(rt):
    """Calls close together are each paged once, with their own numbers, in order: three calls
    in one delivery of the driver (each ignored, its release still to come when the next
    arrives), then six calls one per 250 ms, each released at once."""
    kestrova = start(rt, module=tool("QUANDEL_MODULE"))
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))

    place_calls(rt, ["connect_ind 1 21 111", "connect_ind 1 21 222", "connect_ind 1 21 333"])
    wait_calls(rt, kestrova, ["111-21", "222-21", "333-21"], 15)
    check(len(rejects(rt)) == 3, "each call is ignored once: %s" % capi_puts(rt))

    script = []
    for caller in range(1001, 1007):
        script += ["connect_ind 1 21 %d" % caller, "pause 250"]
    place_calls(rt, script)
    wait_calls(rt, kestrova, ["%d-21" % caller for caller in range(1001, 1007)], 20)
    rt.stop_kestrova(kestrova)


def isdn_forty_calls(rt):
    """40 calls 0.1 s apart, each from its own caller to its own number: 40 lines in order. The
    control reports one call per 250 ms tick, so the last comes about 10 s after the first."""
    kestrova = start(rt, module=tool("QUANDEL_MODULE"))
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))
    script, lines = [], []
    for i in range(40):
        script += ["connect_ind 1 %d %d" % (2101 + i, 4001 + i), "pause 100"]
        lines.append("%d-%d" % (4001 + i, 2101 + i))
    place_calls(rt, script)
    took = wait_calls(rt, kestrova, lines, 90)
    print("40 calls 0.1 s apart: 40 lines in order within %.1f s" % took)
    rt.stop_kestrova(kestrova)


def trace_recorder(rt):
    """A window titled "Kivo" in the scenario's namespace that asks for the CAPI trace lines and
    writes down what it receives."""
    recorder = rt.start_program("trace recorder", [tool("TRACE_RECORDER"), "0x20", rt.path("trace.txt")])
    check(wait_until(lambda: "ready" in recorder.stdout.texts(), 10), "the recorder did not start")
    return lambda: rt.read("trace.txt").splitlines()


def isdn_lost_release(rt):
    """An ignored call whose release never arrives leaves the control waiting: the calls after it
    are still paged, and after 30 s the control releases the call itself (DISCONNECT_REQ) with a
    trace line, and forgets it."""
    trace = trace_recorder(rt)
    kestrova = start(rt, module=tool("QUANDEL_MODULE"))
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))

    place_calls(rt, ["connect_ind 1 21 111 never"])
    wait_calls(rt, kestrova, ["111-21"], 15)
    ignored = time.monotonic()
    plci = rejects(rt)[0].split()[3]

    place_calls(rt, ["connect_ind 1 21 222"])
    wait_calls(rt, kestrova, ["222-21"], 15)

    release = "put 04 80 " + plci
    check(wait_until(lambda: release in capi_puts(rt), 60), "the call waiting for its release was not "
          "released: %s\n%s" % (capi_puts(rt), kestrova.describe()))
    waited = time.monotonic() - ignored
    check(waited >= 25, "released after %.1f s, before its time" % waited)
    print("the call without a release was released after %.1f s" % waited)
    check(wait_until(lambda: "put 04 83 " + plci in capi_puts(rt), 10), "its late release was not answered")
    check(wait_until(lambda: any(re.search("no release .*%X" % int(plci, 16), line) for line in trace()), 10),
          "no trace line says so: %s" % trace())

    place_calls(rt, ["connect_ind 1 21 333"])
    wait_calls(rt, kestrova, ["333-21"], 15)
    rt.stop_kestrova(kestrova)


# Lines of calls without a called number ("<caller>-"), paged like the others.
ANY_CALL = """
[Message3]
Name=Any call
MidTrigger1=-
Receiver=0170111
Text=Call {{$MESSAGE}} from {{$INPORT}}
"""


def isdn_ringing_release_lost(rt):
    """A call without a called number is accepted and rings; its caller hangs up after 1.5 s, and
    the release comes without its reason. The control takes it as the release all the same: the
    call is paged once and rings no more, and three later calls are each paged at once, where
    they were ignored as second calls while the call rang on (and was paged every 4 s)."""
    kestrova = start(rt, module=tool("QUANDEL_MODULE"), messages=ANY_CALL)
    check(wait_until(lambda: any(line.startswith("put 05 80 ") for line in capi_puts(rt)), 10),
          "the control did not listen: %s\n%s" % (capi_puts(rt), kestrova.describe()))

    place_calls(rt, ["connect_ind 1 - 111 malformed 1500"])
    wait_calls(rt, kestrova, ["111-"], 15)
    paged = time.monotonic()
    alerts = [line for line in capi_puts(rt) if line.startswith("put 01 80 ")]
    check(len(alerts) == 1, "the call was not alerted (it does not ring): %s" % capi_puts(rt))
    plci = alerts[0].split()[3]
    time.sleep(5)  # longer than a ring's repeat
    check(call_sends(rt) == [call_send("111-")], "the call that was released rang on: %s" % call_sends(rt))
    check("put 04 83 " + plci in capi_puts(rt),
          "the release without its reason was not answered: %s\n%s" % (capi_puts(rt), kestrova.describe()))

    place_calls(rt, ["connect_ind 1 21 201", "pause 300", "connect_ind 1 21 202", "pause 300", "connect_ind 1 21 203"])
    wait_calls(rt, kestrova, ["201-21", "202-21", "203-21"], 20)
    cost = time.monotonic() - paged
    print("the call whose release lost its reason: 1 page; the next three calls paged %.1f s after it" % cost)
    check(cost < 35, "the calls after it waited %.1f s" % cost)
    check(not any(line.startswith("put 04 80 ") for line in capi_puts(rt)),
          "the control released a call of its own: %s" % capi_puts(rt))
    rt.stop_kestrova(kestrova, timeout=15)


def isdn_quiet_without_device(rt):
    """With Debian's libcapi20 and no ISDN device, the control finds CAPI not installed without
    the library's debug lines on Kestrova's stderr; the serial source works meanwhile."""
    try:
        ctypes.CDLL("libcapi20.so.3")
    except OSError:
        raise Skip("libcapi20.so.3 is not installed")
    kestrova = start(rt, module=tool("QUANDEL_MODULE"), capi_lib="libcapi20.so.3")
    rt.feed(1, b"FIRE 1\r\n")
    check(rt.wait_journal(FIRE_SEND), "the serial source does not work: %s\n%s" % (rt.journal(), kestrova.describe()))
    time.sleep(1)
    rt.stop_kestrova(kestrova)
    check("CapiDebug" not in kestrova.stderr.text(), "the CAPI library wrote to stderr:\n" + kestrova.describe())


SCENARIOS = {
    "isdn_call": isdn_call,
    "isdn_calls_close_together": isdn_calls_close_together,
    "isdn_forty_calls": isdn_forty_calls,
    "isdn_lost_release": isdn_lost_release,
    "isdn_ringing_release_lost": isdn_ringing_release_lost,
    "isdn_quiet_without_device": isdn_quiet_without_device,
    "isdn_unregistered": isdn_unregistered,
    "isdn_failing_read": isdn_failing_read,
    "isdn_inactive": isdn_inactive,
}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

#!/usr/bin/env python3
"""exprcalc says why an expression or a template failed: the error text on stderr, status 1, and
nothing on stdout but a template as its message would go out.

    exprcalc_failures_test.py EXPRCALC OPCSIM
"""

import os
import subprocess
import sys
import tempfile

ITEMS = """[Settings]
PollMs=0
[Servers]
Server1=Quillane.Demo.1
[Quillane.Demo.1]
VersionIndependentProgID=Quillane.Demo
[Quillane.Demo.1 Items]
Plant.Boiler.Temperature=R8,21.5
Plant.Sensor.Broken=R8,0
[Quillane.Demo.1 Failures]
Plant.Sensor.Broken=Read
"""


def doubled(times):
    """x := 16 characters doubled so many times."""
    return "x := 'abcdefghijklmnop'" + "; x := CONCAT(x, x)" * times


TOO_LONG = "Text zu lang (mehr als 1048576 Zeichen)"
BROKEN = ("Der Wert OPC('Quillane.Demo','Plant.Sensor.Broken') konnte nicht gelesen werden, "
          "Unspecified error")

# arguments, status, stdout, stderr
CASES = [
    (["OPC('Quillane.Demo','Plant.Boiler.Temperature')"], 0, "21.5\n", ""),
    (["1 +"], 1, "", "Syntaxfehler @3\n"),
    (["-t", "a{{1 +}}b"], 1, "", "Syntaxfehler @3\n"),  # the position within the expression
    (["OPC('Quillane.Demo','Plant.Sensor.Broken')"], 1, "", BROKEN + "\n"),
    (["CONCAT('[', OPC('Quillane.Demo','Plant.Sensor.Broken'), ']')"], 1, "", BROKEN + "\n"),
    (["OPC('Nobody.Here','X')"], 1, "",
     "Der Wert OPC('Nobody.Here','X') konnte nicht gelesen werden, Could not connect to server 'Nobody.Here'\n"),
    (["OPC('Quillane.Demo','Plant.Boiler.Temperature') := 'hot'"], 1, "",
     "Der Wert OPC('Quillane.Demo','Plant.Boiler.Temperature') konnte nicht gesetzt werden, Type mismatch.\n"),
    (["DDE('Nobody','Data','Value')"], 1, "",
     "Der Wert DDE('Nobody','Data','Value') konnte nicht gelesen werden (0000400A)\n"),
    (["DDEEXEC('Nobody','Data','[x]')"], 1, "",
     "Das DDE-Kommando \"Nobody|Data([x])\" konnte nicht ausgeführt werden (0000400A)\n"),
    # A template whose reference failed goes out with its place empty, as a message would.
    (["-t", "[{{OPC('Quillane.Demo','Plant.Sensor.Broken')}}] {{'rest'}}"], 1, "[] rest\n", BROKEN + "\n"),
    (["-t", "{{DDE('Nobody','Data','Value')}}!"], 1, "!\n",
     "Der Wert DDE('Nobody','Data','Value') konnte nicht gelesen werden (0000400A)\n"),
    (["%s; LEN(x)" % doubled(16)], 0, "1048576\n", ""),
    (["%s; LEN(x)" % doubled(17)], 1, "", TOO_LONG + "\n"),
    # A text that grew too long is never printed, not even cut short.
    (["-t", "a{{%s; x}}b" % doubled(30)], 1, "", TOO_LONG + "\n"),
    (["-t", "a{{%s; x}}b{{%s; x}}" % (doubled(15), doubled(15))], 1, "", TOO_LONG + "\n"),
]


def main(exprcalc, opcsim):
    failures = 0
    with tempfile.TemporaryDirectory(prefix="exprcalc-") as folder:
        env = dict(os.environ, QUILLANE_REGISTRY=os.path.join(folder, "registry.cfg"),
                   QUILLANE_NS="exprcalc-%d/" % os.getpid())
        items = os.path.join(folder, "items.cfg")
        with open(items, "w", encoding="utf-8") as f:
            f.write(ITEMS)
        subprocess.run([opcsim, "register", items], env=env, check=True, capture_output=True, timeout=30)
        for args, status, out, err in CASES:
            run = subprocess.run([exprcalc] + args, env=env, capture_output=True, timeout=60)
            got = (run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8"))
            if got != (status, out, err):
                shown = " ".join(a if len(a) < 80 else a[:40] + "..." + a[-30:] for a in args)
                print("exprcalc %s:\n  got    %r\n  wanted %r" % (shown, got, (status, out, err)))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))

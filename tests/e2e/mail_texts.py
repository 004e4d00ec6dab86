#!/usr/bin/env python3
"""End-to-end scenarios of what a mail says: mails as swaks --attach and Python's email package
write them reach the stand-in paging server as readable text, through the SMTP server and
through a dovecot mailbox. Multipart without a preamble, base64 and quoted-printable in UTF-8 and
ISO-8859-1, B and Q subjects and lines that begin with a dot; mails without To or Date, HTML
without a plain text (with a camera picture), a PDF alone, nested multipart; no MIME header or
base64 line is paged or logged.

    mail_texts.py <scenario> <path of Kestrova> <path of sorvane>

The environment names dovecot_run (DOVECOT_RUN). Exit code 0 passed, 1 failed, 77 skipped.
"""

import email.charset
import os
import shutil
import random
import smtplib
import subprocess
import sys
import time
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

from harness import Skip, check, free_port, run, wait_until
from scenarios import settings
from sources import FIRE_MESSAGE, send_of, source_section, start_dovecot

# Texts of the raw mail that must never reach the log: MIME header lines, boundaries, base64.
RAW = ("Content-", "MIME-Version", "=?", "--===", "------=_MIME", "RklSRS", "JVBERi")


def journal(rt):
    return [line for line in rt.read("sorvane.journal", "rb").decode("utf-8").splitlines()
            if line.startswith("[send(")]


def expect_sends(rt, kestrova, texts, timeout=15):
    """Each text was paged (in any order among themselves)."""
    wanted = [send_of(text) for text in texts]
    ok = wait_until(lambda: all(w in journal(rt) for w in wanted), timeout)
    check(ok, "missing: %s\njournal: %s\n%s" % ([w for w in wanted if w not in journal(rt)], journal(rt),
                                                  kestrova.describe()))


def expect_no_raw_mail(kestrova):
    raw = [t for t in kestrova.stdout.texts() if any(piece in t for piece in RAW)]
    check(not raw, "raw mail text in the log:\n" + "\n".join(raw))


def utf8_qp_with_b_subject():
    charset = email.charset.Charset("utf-8")
    charset.body_encoding = email.charset.QP
    charset.header_encoding = email.charset.BASE64
    return charset


def python_multipart():
    """As Python writes it: no preamble, the text in UTF-8 base64 without a line break at its
    end, a PDF attachment; a Q-encoded UTF-8 subject."""
    msg = MIMEMultipart()
    msg.attach(MIMEText("FIRE T\u00fcr 3 offen \u2192 Alarm\nKosten 5 \u20ac", "plain", "utf-8"))
    msg.attach(MIMEApplication(b"%PDF-1.4 \x00\x01 report", "pdf", Name="report.pdf"))
    msg["Subject"] = Header("FIRE St\u00f6rung K\u00fchlhaus", "utf-8")
    return msg


def python_dots():
    """Quoted-printable UTF-8 with lines that begin with a dot; a B-encoded subject."""
    charset = utf8_qp_with_b_subject()
    msg = MIMEText(".FIRE with a dot\n..FIRE two dots\n.\nFIRE Gr\u00fc\u00dfe\n", "plain", charset)
    msg["Subject"] = Header("FIRE Punkte \u00e4\u00f6\u00fc", charset)
    return msg


def envelope(msg):
    msg["From"] = "Alarm Panel <panel@plant.example>"
    msg["To"] = "duty@plant.example"
    msg["Date"] = "Sat, 12 Dec 2026 16:00:00 +0000"
    return msg


def mail_texts_smtp(rt):
    """swaks --attach and Python's smtplib deliver to the SMTP server; every line the mail's text
    holds is paged as it reads, and nothing of the MIME structure is paged or logged."""
    if not shutil.which("swaks"):
        raise Skip("swaks is not installed")
    rt.start_sorvane()
    port = free_port()
    rt.write_config(settings() + "[MailServer]\nUseSubject=1\nUseBody=1\nPackBody=0\n" + FIRE_MESSAGE)
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(port)})
    rt.wait_active(kestrova)

    attachment = rt.path("report.bin")
    with open(attachment, "wb") as f:
        f.write(bytes(range(256)))
    swaks = subprocess.run(
        ["swaks", "--server", "127.0.0.1:%d" % port, "--from", "panel@plant.example", "--to", "duty@plant.example",
         "--header", "Subject: =?utf-8?B?RklSRSBUw7xyIDM=?=", "--body", "FIRE hall 3 open", "--attach", attachment,
         "--silent", "1"], capture_output=True, timeout=30)
    check(swaks.returncode == 0, "swaks failed: %s" % swaks.stderr)
    expect_sends(rt, kestrova, ["Mail FIRE T\u00fcr 3", "Mail FIRE hall 3 open"])

    for msg in (python_multipart(), python_dots()):
        with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
            smtp.send_message(envelope(msg), "panel@plant.example", ["duty@plant.example"])
    expect_sends(rt, kestrova, [
        "Mail FIRE St\u00f6rung K\u00fchlhaus",
        "Mail FIRE T\u00fcr 3 offen ? Alarm",  # the arrow has no place in Windows-1252
        "Mail FIRE Punkte \u00e4\u00f6\u00fc",
        "Mail .FIRE with a dot",
        "Mail ..FIRE two dots",
        "Mail FIRE Gr\u00fc\u00dfe",
    ])
    # Text lines without FIRE are logged, as written: "Kosten 5 €" and the lone dot.
    check(wait_until(lambda: "00000000\tKosten 5 \u20ac" in kestrova.stdout.texts(), 5),
          "the second text line was not logged:\n" + kestrova.describe())
    check("00000000\t." in kestrova.stdout.texts(), "the line of one dot was not logged:\n" + kestrova.describe())
    check(len(journal(rt)) == 8, "journal: %s" % journal(rt))
    expect_no_raw_mail(kestrova)
    rt.stop_kestrova(kestrova)


def mail_texts_mailbox(rt):
    """A mailbox source fetches mails written by Python's email package from dovecot: ISO-8859-1
    quoted-printable with a Q subject and dot lines, a multipart UTF-8 base64 text without a line
    break at its end (its last line is paged by itself, not glued to the next mail's first line),
    and a plain mail behind it."""
    port, maildir = start_dovecot(rt)
    rt.start_sorvane()
    rt.write_config(settings() + FIRE_MESSAGE + source_section(
        1, "Box", 6, MailServer="127.0.0.1:%d" % port, MailUser="alarm", MailPassword="secret", MailFields=3))

    latin = MIMEText("FIRE K\u00fchlhaus 3: 12 \u00b0C\n.FIRE dot\n", "plain", "iso-8859-1")
    latin["Subject"] = Header("FIRE St\u00f6rung", "iso-8859-1")
    plain = MIMEText("FIRE next mail\n", "plain", "us-ascii")
    plain["Subject"] = "FIRE next"
    # Delivered before the start: the first session after the activation takes all three.
    for n, msg in enumerate((latin, python_multipart(), plain), 1):
        temporary = os.path.join(maildir, "tmp", "%d.host" % n)
        with open(temporary, "wb") as f:
            f.write(envelope(msg).as_bytes())  # LF line ends, as a local delivery agent stores them
        os.rename(temporary, os.path.join(maildir, "new", "%d.host" % n))

    kestrova = rt.start_kestrova()
    rt.wait_active(kestrova)
    expect_sends(rt, kestrova, [
        "Box FIRE St\u00f6rung", "Box FIRE K\u00fchlhaus 3: 12 \u00b0C", "Box .FIRE dot",
        "Box FIRE St\u00f6rung K\u00fchlhaus", "Box FIRE T\u00fcr 3 offen ? Alarm",
        "Box FIRE next", "Box FIRE next mail",
    ], timeout=20)
    check(wait_until(lambda: "00000000\tKosten 5 \u20ac" in kestrova.stdout.texts(), 5),
          "the multipart text's last line was not logged by itself:\n" + kestrova.describe())
    check(len(journal(rt)) == 7, "journal: %s" % journal(rt))
    expect_no_raw_mail(kestrova)
    check(wait_until(lambda: not os.listdir(os.path.join(maildir, "new")) and
                     not os.listdir(os.path.join(maildir, "cur")), 10), "the mails were not deleted")
    rt.stop_kestrova(kestrova)


# ---- a table of mails as alarm scripts build them ------------------------------------------------

# Every line that holds a character is paged as "<source>: <line>"; empty lines are not.
EVERY_LINE = """
[Message1]
Name=Every line
LeftTrigger=?
Receiver=R
Text={{$INPORT}}: {{$MESSAGE}}
"""
PDF = b"%PDF-1.4\n" + bytes(range(256)) * 8 + b"\n%%EOF\n"


def picture(size):
    """A camera picture: random bytes behind a JPEG start, so that its base64 is not compressible."""
    rng = random.Random(5)
    return b"\xff\xd8\xff\xe0" + bytes(rng.getrandbits(8) for _ in range(size))


def addressed(msg, subject, to=True, date=True):
    msg["From"] = "Camera Desk <cam@plant.example>"
    if to:
        msg["To"] = "duty@plant.example"
    if date:
        msg["Date"] = "Sat, 12 Dec 2026 16:00:00 +0000"
    msg["Subject"] = subject
    return msg


def no_to():
    # Sent to a blind copy: the header has no To line.
    return addressed(MIMEText("FIRE Bcc alarm\nzone 7\n", "plain", "us-ascii"), "FIRE no To", to=False)


def no_date():
    return addressed(MIMEText("FIRE undated alarm\n", "plain", "us-ascii"), "FIRE no Date", date=False)


def html_only():
    html = ("<html><head><title>Alarm</title><style>p { color: red }</style></head>\n<body>\n"
            "<p>FIRE Hall&nbsp;3</p>\n<p>Door &amp; window\n   <b>open</b>, 21&deg;C</p></body></html>\n")
    return addressed(MIMEText(html, "html", "iso-8859-1"), "FIRE html")


def html_picture():
    msg = MIMEMultipart("related")
    msg.attach(MIMEText('<div>FIRE camera 2: motion in hall 5</div><div><img src="cid:cam2"></div>\n',
                        "html", "utf-8"))
    image = MIMEImage(picture(100 * 1024), "jpeg")
    image.add_header("Content-ID", "<cam2>")
    msg.attach(image)
    return addressed(msg, "FIRE picture")


def pdf_only():
    return addressed(MIMEApplication(PDF, "pdf", Name="report.pdf"), "FIRE report")


def nested():
    # As mail programs write it: the text and its HTML form with a picture, and a file beside them.
    related = MIMEMultipart("related")
    related.attach(MIMEText("<p>FIRE nested <b>html</b></p>", "html", "utf-8"))
    related.attach(MIMEImage(picture(2048), "jpeg"))
    alternative = MIMEMultipart("alternative")
    alternative.attach(MIMEText("FIRE nested T\u00fcr 4\nline two\n", "plain", "utf-8"))
    alternative.attach(related)
    msg = MIMEMultipart("mixed")
    msg.attach(alternative)
    msg.attach(MIMEApplication(PDF, "pdf", Name="report.pdf"))
    return addressed(msg, "FIRE nested")


# Each mail with the lines it is paged as: the subject, then every line of its text that is not
# empty; the same through the SMTP server and through the mailbox.
TABLE = [
    (no_to, ["FIRE no To", "FIRE Bcc alarm", "zone 7"]),
    (no_date, ["FIRE no Date", "FIRE undated alarm"]),
    (html_only, ["FIRE html", "FIRE Hall 3", "Door & window open, 21\u00b0C"]),
    (html_picture, ["FIRE picture", "FIRE camera 2: motion in hall 5"]),
    (pdf_only, ["FIRE report"]),
    (nested, ["FIRE nested", "FIRE nested T\u00fcr 4", "line two"]),
]


def mail_texts_table(rt):
    """Each mail of the table is sent to the SMTP server with smtplib and delivered to a dovecot
    mailbox the gateway polls: both page exactly the table's lines, in order, and nothing of a
    picture, a PDF or an HTML tag."""
    pop3_port, maildir = start_dovecot(rt)
    rt.start_sorvane()
    smtp_port = free_port()
    rt.write_config(settings() + "[MailServer]\nUseSubject=1\nUseBody=1\nPackBody=0\n" + EVERY_LINE + source_section(
        1, "Box", 6, MailServer="127.0.0.1:%d" % pop3_port, MailUser="alarm", MailPassword="secret", MailFields=3))
    kestrova = rt.start_kestrova(extra_env={"KESTROVA_SMTP_PORT": str(smtp_port)})
    rt.wait_active(kestrova)
    for n, (build, lines) in enumerate(TABLE, 1):
        before = len(journal(rt))
        msg = build()
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=30) as smtp:
            smtp.send_message(msg, "cam@plant.example", ["duty@plant.example"])
        temporary = os.path.join(maildir, "tmp", "%d.host" % n)
        with open(temporary, "wb") as f:
            f.write(msg.as_bytes())  # LF line ends, as a local delivery agent stores them
        os.rename(temporary, os.path.join(maildir, "new", "%d.host" % n))
        wanted = {source: [send_of("%s: %s" % (source, line)) for line in lines] for source in ("Mail", "Box")}

        def paged(source):
            return [j for j in journal(rt)[before:] if j.startswith(send_of(source + ": ")[:-len("|||||)]")])]

        wait_until(lambda: all(len(paged(s)) >= len(wanted[s]) for s in wanted), 30)
        time.sleep(1)  # nothing more comes
        for source in wanted:
            check(paged(source) == wanted[source], "%s through %s:\n  paged  %s\n  wanted %s\n%s" % (
                build.__name__, source, paged(source), wanted[source], kestrova.describe()))
    expect_no_raw_mail(kestrova)
    check(wait_until(lambda: not os.listdir(os.path.join(maildir, "new")) and
                     not os.listdir(os.path.join(maildir, "cur")), 15), "the mails were not deleted")
    rt.stop_kestrova(kestrova, timeout=15)


SCENARIOS = {f.__name__: f for f in (mail_texts_smtp, mail_texts_mailbox, mail_texts_table)}

if __name__ == "__main__":
    sys.exit(run(SCENARIOS, sys.argv))

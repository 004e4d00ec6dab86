#!/usr/bin/env python3
"""The mails of the received-mail table, written with Python's email package as alarm scripts
and mailers write them, and sent with smtplib as they send them.

Usage:
  table_mails.py write FOLDER       each mail to FOLDER/<name>.eml (CR LF line ends)
  table_mails.py send PORT FILE     sends one .eml file to 127.0.0.1:PORT (one connection)

The texts are the ones the table test expects; change both together.
"""
import email.policy
import smtplib
import sys
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HTML = "<p>T&uuml;r 3 offen</p>"


def envelope(msg, subject):
    msg["From"] = "Alarm Panel <panel@plant.example>"
    msg["To"] = "duty@plant.example"
    msg["Date"] = "Sat, 12 Dec 2026 16:00:00 +0000"
    msg["Subject"] = subject
    return msg


def plain_ascii():
    return envelope(MIMEText("FIRE hall 1\nsmoke in zone 4\n", "plain", "us-ascii"), "FIRE hall 1")


def latin1_qp():
    # Python writes ISO-8859-1 text and subjects quoted-printable.
    return envelope(MIMEText("St\u00f6rung K\u00fchlhaus 3: 12 \u00b0C = zu warm\n", "plain", "iso-8859-1"),
                    Header("St\u00f6rung K\u00fchlhaus", "iso-8859-1"))


def utf8_base64():
    # And UTF-8 base64, subject as a B word; the arrow has no place in Windows-1252.
    return envelope(MIMEText("T\u00fcr 3 offen \u2192 Alarm\nKosten 5 \u20ac\n", "plain", "utf-8"),
                    Header("T\u00fcr 3 offen", "utf-8"))


def utf8_qp():
    msg = EmailMessage()
    msg.set_content("Gr\u00fc\u00dfe vom K\u00fchlhaus: \u201eT\u00fcr zu\u201c\n", cte="quoted-printable")
    return envelope(msg, "Gr\u00fc\u00dfe vom K\u00fchlhaus")


def utf8_8bit():
    msg = EmailMessage()
    msg.set_content("Pumpe 4: St\u00f6rung \u00e4u\u00dferst dringend\n", cte="8bit")
    return envelope(msg, "Pumpe 4 St\u00f6rung")


def long_subject():
    # Long enough to be folded into several encoded words.
    subject = Header("Brandmeldung Geb\u00e4ude 3, Etage 2, Raum 204: Melder 17 ausgel\u00f6st, bitte sofort pr\u00fcfen",
                     "utf-8")
    return envelope(MIMEText("FIRE B3\n", "plain", "us-ascii"), subject)


def latin9_qp():
    return envelope(MIMEText("Kosten: 5 \u20ac f\u00fcr \u0152uvre\n", "plain", "iso-8859-15"),
                    Header("Kosten 5 \u20ac", "iso-8859-15"))


def multipart_no_preamble():
    # As swaks --attach and Python write it: no preamble, the first line is the boundary.
    msg = MIMEMultipart()
    msg.attach(MIMEText("FIRE Halle 2: T\u00fcr offen", "plain", "utf-8"))
    msg.attach(MIMEApplication(b"%PDF-1.4 \x00\x01\x02 report", "pdf", Name="report.pdf"))
    return envelope(msg, "Multipart ohne Vorspann")


def multipart_preamble():
    msg = MIMEMultipart("alternative", boundary="----=_NextPart_000_0001")
    msg.preamble = "This is a multi-part message in MIME format."
    msg.attach(MIMEText("Pumpe 4 \u00e4ndert den Zustand\n", "plain", "iso-8859-1"))
    msg.attach(MIMEText(HTML, "html", "iso-8859-1"))
    return envelope(msg, "Multipart mit Vorspann")


def attachments():
    msg = EmailMessage()
    msg.set_content("FIRE Lager 7\nsiehe Anhang\n")
    msg.add_attachment(b"%PDF-1.4 \x00\x01\x02 report", maintype="application", subtype="pdf", filename="report.pdf")
    msg.add_attachment(b"\x89PNG\r\n\x1a\n", maintype="image", subtype="png", filename="plan.png")
    return envelope(msg, "Anh\u00e4nge")


def text_attachment():
    msg = EmailMessage()
    msg.set_content("FIRE Lager 8\n")
    msg.add_attachment("log line 1\nlog line 2\n", filename="log.txt")
    return envelope(msg, "Textanhang")


def alternative_utf8():
    msg = EmailMessage()
    msg.set_content("T\u00fcr 3 offen\n")
    msg.add_alternative(HTML, subtype="html")
    return envelope(msg, "Alternative")


def dot_lines():
    # Lines that begin with a dot: the transfers double the dot and the receivers undo it.
    return envelope(MIMEText(".\n..\n.hidden\nFIRE after dots\n", "plain", "us-ascii"), "Punkte")


def unknown_charset():
    return envelope(MIMEText("\u041f\u043e\u0436\u0430\u0440\n", "plain", "koi8-r"), "KOI8")


MAILS = [plain_ascii, latin1_qp, utf8_base64, utf8_qp, utf8_8bit, long_subject, latin9_qp, multipart_no_preamble,
         multipart_preamble, attachments, text_attachment, alternative_utf8, dot_lines, unknown_charset]


def write(folder):
    for build in MAILS:
        with open("%s/%s.eml" % (folder, build.__name__), "wb") as out:
            out.write(build().as_bytes(policy=email.policy.compat32.clone(linesep="\r\n")))


def send(port, path):
    with open(path, "rb") as f:
        data = f.read()
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as smtp:
        smtp.sendmail("panel@plant.example", ["duty@plant.example"], data)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        send(int(sys.argv[2]), sys.argv[3])

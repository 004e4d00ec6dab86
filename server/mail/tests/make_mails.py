#!/usr/bin/env python3
"""Writes the test mails with Python's email package, as a real mailer would send them.

Usage: make_mails.py FOLDER. Each mail goes to FOLDER/<name>.eml with CR LF line ends. The texts
are the ones the mail tests expect; change both together.
"""
import email.charset
import email.policy
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

# Quoted-printable for UTF-8 bodies and headers too (Python's default would be base64).
email.charset.add_charset("utf-8", email.charset.QP, email.charset.QP, "utf-8")

PLAIN = ("Störung Kühlhaus 3: Temperatur = 12 °C\n"
         "A long line that goes on and on so that the encoder has to break it softly somewhere "
         "after seventy-six characters.\n"
         ".\n"
         "Last line")
HTML = "<html><body><p>St&ouml;rung K&uuml;hlhaus 3</p><p>Temperatur = 12 &deg;C</p></body></html>"


def envelope(msg, subject, charset):
    msg["From"] = "Alarm Desk <alarm@example.com>"
    msg["To"] = "Ops Team <ops@example.com>"
    msg["Cc"] = "night@example.com"
    msg["Date"] = "Sat, 12 Dec 2026 16:00:00 +0000"
    msg["Subject"] = Header(subject, charset)
    return msg


def alternative():
    msg = MIMEMultipart("alternative")
    msg.attach(MIMEText(PLAIN, "plain", "iso-8859-1"))
    msg.attach(MIMEText(HTML, "html", "iso-8859-1"))
    return envelope(msg, "Störung Kühlhaus", "iso-8859-1")


def utf8_plain():
    return envelope(MIMEText(PLAIN, "plain", "utf-8"), "Grüße vom Kühlhaus", "utf-8")


def attachment():
    msg = MIMEMultipart()
    msg.attach(MIMEText(PLAIN, "plain", "iso-8859-1"))
    pdf = MIMEApplication(b"%PDF-1.4 binary \x00\x01\x02 report", "pdf")
    pdf.add_header("Content-Disposition", "attachment", filename="report.pdf")
    msg.attach(pdf)
    return envelope(msg, "Report", "iso-8859-1")


def nested():
    msg = MIMEMultipart("mixed")
    inner = MIMEMultipart("alternative")
    inner.attach(MIMEText(PLAIN, "plain", "iso-8859-1"))
    inner.attach(MIMEText(HTML, "html", "iso-8859-1"))
    msg.attach(inner)
    log = MIMEText("log line one\nlog line two\n", "plain", "us-ascii")
    log.add_header("Content-Disposition", "attachment", filename="log.txt")
    msg.attach(log)
    return envelope(msg, "Nested", "iso-8859-1")


def main():
    folder = sys.argv[1]
    for name, build in [("alternative", alternative), ("utf8_plain", utf8_plain),
                        ("attachment", attachment), ("nested", nested)]:
        with open(f"{folder}/{name}.eml", "wb") as out:
            out.write(build().as_bytes(policy=email.policy.compat32.clone(linesep="\r\n")))


if __name__ == "__main__":
    main()

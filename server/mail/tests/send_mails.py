#!/usr/bin/env python3
"""Sends two test mails with Python's smtplib to 127.0.0.1:PORT, one connection each, and shows
the dialogue (smtplib's debug output on stderr).

Usage: send_mails.py PORT. The texts are the ones the SMTP tests expect; change both together.
"""
import smtplib
import sys
from email.header import Header
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def send(port, msg):
    with smtplib.SMTP(timeout=10) as smtp:
        smtp.set_debuglevel(1)  # before connecting, so that the greeting shows too
        smtp.connect("127.0.0.1", port)
        smtp.send_message(msg, "alarm@example.com", ["ops@example.com"])


def main():
    port = int(sys.argv[1])
    plain = MIMEText("Temperatur = 12 °C\n.\nEnde", "plain", "iso-8859-1")
    plain["From"] = "Alarm Desk <alarm@example.com>"
    plain["To"] = "ops@example.com"
    plain["Subject"] = Header("Störung Kühlhaus", "iso-8859-1")
    send(port, plain)

    # As mailers such as Outlook write it: a preamble that names the mail multipart, and a
    # boundary that begins with dashes.
    multipart = MIMEMultipart("alternative", boundary="----=_NextPart_000_0001")
    multipart.preamble = "This is a multi-part message in MIME format."
    multipart.attach(MIMEText("plain part", "plain", "us-ascii"))
    multipart.attach(MIMEText("<p>html part</p>", "html", "us-ascii"))
    multipart["From"] = "alarm@example.com"
    multipart["To"] = "ops@example.com"
    multipart["Subject"] = "Multipart"
    send(port, multipart)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a small mailbox directory with real-looking mail (for the README's
screenshot and for trying the desktop program): Active with a handful of
messages, one with an attachment and one already read, and two more
mailboxes in a folder."""
import email.utils
import mailbox
import os
import sys
import time
from email.message import EmailMessage

root = sys.argv[1]
MESSAGES = [
    ("Ada Lindqvist <ada@engines.example>", "Notes on the engine, part 3",
     "Hello,\n\nAttached are my notes on the sequence, with the table of\n"
     "operations for the engine. The full text is at https://example.org/notes\n\n"
     "The part I am least sure of is the loop in operations 13 to 23: could you\n"
     "check that the working variables are cleared before each pass?\n\nBest,\nAda\n", "notes.txt"),
    ("Grace Okafor <grace@harbour.example>", "Re: Compiler meeting moved to Thursday",
     "Thursday at 10 works for me. I will bring the new manuals and the\n"
     "first listing of the translator.\n\n"
     "If anyone still thinks computers can only do arithmetic, bring them too.\n\n"
     "> Can we move the meeting? Half of us are at the conference on Tuesday.\n\nGrace\n", None),
    ("Tomas Ruiz <tomas@kernel.example>", "[PATCH] Fix the off-by-one in the scheduler",
     "The loop ran one step too far when the run queue was empty.\n\nSigned-off-by: Tomas Ruiz\n", None),
    ("Margaret Chen <margaret@flight.example>", "Flight software review",
     "The review is on Monday. Please read the priority scheduling chapter first.\n", None),
    ("Tim Novak <tim@lab.example>", "A proposal for information management",
     "Here is a draft of the proposal. Comments welcome.\n", None),
    ("Donald Price <donald@books.example>", "Check for $2.56",
     "You found an error on page 217. A check is on its way.\n", None),
    ("Barbara Mendes <barbara@types.example>", "Substitution, once more",
     "A subtype must behave as its supertype wherever it is used.\n", None),
]


def make(path, messages, start, read=()):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    box = mailbox.mbox(path)
    for i, (sender, subject, body, attachment) in enumerate(messages):
        m = EmailMessage()
        m["From"] = sender
        m["To"] = "You <you@example.org>"
        m["Subject"] = subject
        m["Date"] = email.utils.formatdate(start + i * 29000, localtime=True)
        m.set_content(body)
        if attachment:
            m.add_attachment(b"Operation table\n 1  V1 x V2 -> V4\n 2  V4 - V1 -> V5\n",
                             maintype="text", subtype="plain", filename=attachment)
        msg = mailbox.mboxMessage(m)
        if i in read:
            msg.set_flags("RO")
        box.add(msg)
    box.flush()
    os.chmod(path, 0o600)


now = time.time()
make(os.path.join(root, "Active.mbox", "mbox"), MESSAGES, now - 86400 * 2, read=(3, 5))
make(os.path.join(root, "Projects", "Engine.mbox", "mbox"), MESSAGES[:2], now - 86400 * 30, read=(0, 1))
make(os.path.join(root, "Projects", "Invoices.mbox", "mbox"), MESSAGES[5:6], now - 86400 * 9)
make(os.path.join(root, "Lists.mbox", "mbox"), MESSAGES[2:3], now - 86400 * 4)

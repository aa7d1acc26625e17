#!/usr/bin/python3
"""A private SMTP server for the tests: accepts mail on loopback ports chosen
at run time and writes each message and its envelope to files.

It speaks plain SMTP with STARTTLS on one port and implicit TLS on another,
offers AUTH PLAIN and LOGIN (only over TLS), and can be told to refuse
recipients, refuse or stall after DATA, or refuse EHLO. Once listening it
prints one JSON line with its ports and runs until it is terminated.

Each message N is written as DIR/N.eml (the bytes received, line ends as
sent) and DIR/N.json (mail_from, rcpt_tos, helo, login).
"""
import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.refused = dict(r.rsplit("=", 1) for r in args.refuse_rcpt)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        code = self.refused.get(address)
        if code:
            return f"{code} {'4.2.0' if code.startswith('4') else '5.1.1'} <{address}> refused by the test server"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        implicit_port = server.transport.get_extra_info("sslcontext") is not None
        if self.args.stall_data:
            await asyncio.sleep(self.args.stall_data)
        if self.args.refuse_data:
            code = self.args.refuse_data
            return f"{code} {'4.3.0' if code.startswith('4') else '5.6.0'} message refused by the test server"
        self.count += 1
        base = os.path.join(self.args.out, f"{self.count}")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "helo": session.host_name,
            "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "tls": implicit_port or session.ssl is not None,
        }
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        return "250 2.0.0 OK queued as %d" % self.count


class RefusingEhloSMTP(SMTP):
    async def smtp_EHLO(self, hostname):
        await self.push("502 5.5.2 EHLO not supported here")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse-rcpt", action="append", default=[], help="ADDRESS=CODE")
    p.add_argument("--refuse-data", help="reply CODE after the message data")
    p.add_argument("--stall-data", type=float, default=0, help="seconds to wait before answering DATA")
    p.add_argument("--refuse-ehlo", action="store_true")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)

    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.user is not None
              and auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    handler = Sink(args)
    cls = RefusingEhloSMTP if args.refuse_ehlo else SMTP

    def factory(implicit):
        kw = dict(hostname="sink.test", decode_data=False, data_size_limit=64 * 1024 * 1024)
        if args.user:
            # On the implicit-TLS port the whole connection is encrypted, which the
            # server class cannot see for itself.
            kw.update(authenticator=authenticate, auth_require_tls=not implicit, auth_required=False)
        if tls and not implicit:
            kw.update(tls_context=tls, require_starttls=False)
        return lambda: cls(handler, **kw)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    plain = loop.run_until_complete(loop.create_server(factory(False), "127.0.0.1", 0))
    ports = {"plain": plain.sockets[0].getsockname()[1]}
    if tls:
        implicit = loop.run_until_complete(loop.create_server(factory(True), "127.0.0.1", 0, ssl=tls))
        ports["implicit"] = implicit.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print(json.dumps(ports), flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()

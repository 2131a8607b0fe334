#!/usr/bin/python3
"""Fake Xbox console FTP server for tests and for trying the program by hand.

Built on pyftpdlib (Debian's python3-pyftpdlib; run it with /usr/bin/python3). Besides plain
FTP it answers the dashboard commands "FLASHBIOS <file>" and "execute <name>" with 200,
records every command line it receives, lists in Unix or DOS style and can misbehave on
request through a small JSON control file.

By hand:
    /usr/bin/python3 tests/peers/fake_console.py --port 2121 --root /tmp/xbox --user xbox --password xbox

Control file (--control), read again before every command; absent or empty = behave:
    {"kind": "raw", "command": "NOOP", "data": "<base64>", "dribble": false, "close": false, "once": false}
        answer the command (or "GREETING" for the banner) with these bytes instead; dribble sends
        them one byte at a time; close drops the connection afterwards
    {"kind": "silent", "command": "CWD"}            never answer that command
    {"kind": "drop", "command": "RETR", "bytes": N} close control and data after N data bytes
    {"kind": "slow", "rate": N}                      data connections move at most N bytes/s
    {"kind": "nopreliminary"}                        no 1xx reply before a transfer's final reply
    {"kind": "lateclose"}                            send the final 226 before closing the data connection
An empty "command" matches every command. "once" removes the control file after the first use.
"""

import argparse
import base64
import json
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer

OPTIONS = None


def load_misbehaviour():
    path = OPTIONS.control
    if not path:
        return {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read().strip()
        return json.loads(text) if text else {}
    except (OSError, ValueError):
        return {}


def used_once(mb):
    if mb.get("once") and OPTIONS.control:
        try:
            os.remove(OPTIONS.control)
        except OSError:
            pass


class DosFS(AbstractedFS):
    """Lists like the console's DOS-style servers: "12-31-02  10:15PM  <DIR>  Apps"."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
            if os.path.isdir(path):
                line = "%s       <DIR>          %s\r\n" % (stamp, name)
            else:
                line = "%s %20d %s\r\n" % (stamp, st.st_size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class ConsoleDTP(ThrottledDTPHandler):
    # pyftpdlib may close a data connection that was reset before its constructor finished.
    _throttler = None

    def __init__(self, sock, cmd_channel):
        mb = load_misbehaviour()
        if mb.get("kind") == "slow":
            self.read_limit = int(mb.get("rate", 65536))
            self.write_limit = int(mb.get("rate", 65536))
        else:
            self.read_limit = 0
            self.write_limit = 0
        self._drop_after = None
        if mb.get("kind") == "drop":
            self._drop_after = int(mb.get("bytes", 0))
        self._late_close = mb.get("kind") == "lateclose"
        super().__init__(sock, cmd_channel)

    def _drop_everything(self):
        self._resp = None
        channel = self.cmd_channel
        self.close()
        channel.close()

    def send(self, data):
        if self._drop_after is not None:
            room = self._drop_after - self.tot_bytes_sent
            if room <= 0:
                self._drop_everything()
                return 0
            data = data[:room]
        return super().send(data)

    def handle_read(self):
        super().handle_read()
        if self._drop_after is not None and not self._closed and self.tot_bytes_received >= self._drop_after:
            self._drop_everything()

    handle_read_event = handle_read

    def handle_close(self):
        if self._late_close and not self._closed and not self.receive and len(self.producer_fifo) == 0:
            self.transfer_finished = True
            self.cmd_channel.respond("226 Transfer complete.")
            self._resp = None
            self._late_close = False
            self.ioloop.call_later(0.3, self.close)
            return
        super().handle_close()


class ConsoleHandler(FTPHandler):
    dtp_handler = ConsoleDTP
    abstracted_fs = AbstractedFS
    auth_failed_timeout = 0.05
    use_sendfile = False
    banner = "Fake Xbox console ready."
    # Names are bytes on the console's drives: what is not UTF-8 goes to the disk as it came.
    unicode_errors = "surrogateescape"
    proto_cmds = dict(proto_cmds)
    proto_cmds["FLASHBIOS"] = dict(perm=None, auth=True, arg=True, help="Syntax: FLASHBIOS <SP> file-name.")
    proto_cmds["EXECUTE"] = dict(perm=None, auth=True, arg=True, help="Syntax: EXECUTE <SP> name.")

    def _record(self, raw):
        if not OPTIONS.record:
            return
        line = raw.decode("utf8", "replace")
        with open(OPTIONS.record, "a", encoding="utf-8") as f:
            f.write(json.dumps([line]) + "\n")

    def _send_raw(self, mb):
        used_once(mb)
        data = base64.b64decode(mb.get("data", ""))
        close = bool(mb.get("close"))
        if mb.get("dribble"):
            for i in range(len(data)):
                self.ioloop.call_later(0.005 * (i + 1), self._push_if_open, data[i:i + 1])
            if close:
                self.ioloop.call_later(0.005 * (len(data) + 2), self._close_if_open)
        else:
            super(FTPHandler, self).push(data)  # raw bytes: FTPHandler.push would encode a str
            if close:
                self.close_when_done()

    def _push_if_open(self, data):
        if not self._closed:
            super(FTPHandler, self).push(data)

    def _close_if_open(self):
        if not self._closed:
            self.close_when_done()

    def handle(self):
        mb = load_misbehaviour()
        if mb.get("kind") == "raw" and mb.get("command", "").upper() == "GREETING":
            self.on_connect()
            self._send_raw(mb)
            return
        super().handle()

    def found_terminator(self):
        raw = b"".join(self._in_buffer)
        self._record(raw)
        mb = load_misbehaviour()
        word = raw.split(b" ")[0].decode("utf8", "replace").upper()
        wanted = mb.get("command", "").upper()
        if mb.get("kind") in ("raw", "silent") and wanted != "GREETING" and (not wanted or wanted == word):
            self._in_buffer = []
            self._in_buffer_len = 0
            if mb.get("kind") == "silent":
                used_once(mb)
                return
            self._send_raw(mb)
            return
        super().found_terminator()

    def respond(self, resp, logfun=None):
        if resp[:1] == "1" and load_misbehaviour().get("kind") == "nopreliminary":
            return
        if logfun is None:
            super().respond(resp)
        else:
            super().respond(resp, logfun)

    def ftp_USER(self, line):
        if OPTIONS.nopass_user is not None and line == OPTIONS.nopass_user and not self.authenticated:
            self.username = line
            self.handle_auth_success(self.authorizer.get_home_dir(line), "", "Welcome, no password needed.")
            return
        super().ftp_USER(line)

    def ftp_FLASHBIOS(self, line):
        self.respond("200 FLASHBIOS %s done." % line)

    def ftp_EXECUTE(self, line):
        self.respond("200 Launching %s." % line)


def main():
    global OPTIONS
    p = argparse.ArgumentParser(description="Fake Xbox console FTP server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=2121, help="0 lets the system choose (see --port-file)")
    p.add_argument("--port-file", help="write the listening port here once ready")
    p.add_argument("--root", required=True)
    p.add_argument("--user", default="xbox")
    p.add_argument("--password", default="xbox")
    p.add_argument("--nopass-user", help="a user that is logged in by USER alone (230, no PASS)")
    p.add_argument("--list-style", choices=["unix", "dos"], default="unix")
    p.add_argument("--pasv-host", help="address announced in PASV replies instead of the real one")
    p.add_argument("--record", help="append every received command line here (JSON, one per line)")
    p.add_argument("--control", help="misbehaviour control file (see above)")
    p.add_argument("--verbose", action="store_true")
    OPTIONS = p.parse_args()

    import logging
    logging.basicConfig(level=logging.DEBUG if OPTIONS.verbose else logging.ERROR)

    os.makedirs(OPTIONS.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(OPTIONS.user, OPTIONS.password, OPTIONS.root, perm="elradfmwMT")
    if OPTIONS.nopass_user is not None and OPTIONS.nopass_user != OPTIONS.user:
        authorizer.add_user(OPTIONS.nopass_user, "", OPTIONS.root, perm="elradfmwMT")
    ConsoleHandler.authorizer = authorizer
    if OPTIONS.list_style == "dos":
        ConsoleHandler.abstracted_fs = DosFS
    if OPTIONS.pasv_host:
        ConsoleHandler.masquerade_address = OPTIONS.pasv_host
    ConsoleHandler.permit_foreign_addresses = False

    server = FTPServer((OPTIONS.host, OPTIONS.port), ConsoleHandler)
    port = server.socket.getsockname()[1]
    if OPTIONS.port_file:
        tmp = OPTIONS.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, OPTIONS.port_file)
    print("fake console listening on %s:%d, root %s" % (OPTIONS.host, port, OPTIONS.root), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

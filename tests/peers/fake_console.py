#!/usr/bin/python3
"""Fake Xbox console FTP server for tests and for trying the program by hand.

Built on pyftpdlib (Debian's python3-pyftpdlib; run it with /usr/bin/python3). Besides plain
FTP it answers the dashboard commands "FLASHBIOS <file>" and "execute <name>" with 200,
records every command line it receives, lists in Unix or DOS style and can misbehave on
request through a small JSON control file.

By hand:
    /usr/bin/python3 tests/peers/fake_console.py --port 2121 --root /tmp/xbox --user xbox --password xbox

Like a real console, it can be narrow and slow: --wire N shares N bytes/s between all its data
connections together, both ways (one token bucket, as one 100 Mbit card is about 11,500,000), and
--reply-delay MS sends every reply that much late (a slow processor), in order.

Control file (--control), read again before every command; absent or empty = behave:
    {"kind": "raw", "command": "NOOP", "data": "<base64>", "dribble": false, "close": false, "once": false}
        answer the command (or "GREETING" for the banner) with these bytes instead; dribble sends
        them one byte at a time; close drops the connection afterwards
    {"kind": "silent", "command": "CWD"}            never answer that command
    {"kind": "drop", "command": "RETR", "bytes": N} close control and data after N data bytes
    {"kind": "stall", "command": "RETR", "bytes": N}
        the transfer freezes after N data bytes, like a hung console or a pulled cable: no more
        data either way (an upload is no longer read), no final reply, both connections stay
        open. With N = 0 the command gets no answer at all (no 150), and a PORT is answered
        without connecting back, so the data connection never opens. Later commands on the
        control connection are answered, an ABOR among them.
    {"kind": "cut", "command": "RETR", "bytes": N}  close the data connection after N bytes and
                                                     reply 226 as if the file were complete
    {"kind": "slow", "rate": N}                      data connections move at most N bytes/s, evenly,
                                                     and take uploads through a small receive buffer
    {"kind": "nopreliminary"}                        no 1xx reply before a transfer's final reply
    {"kind": "lateclose"}                            send the final 226 before closing the data connection
    {"kind": "endless", "command": "RETR"}           after the file's own bytes, keep sending filler
                                                     until the client closes (SIZE and LIST still give
                                                     the real size)
An empty "command" matches every command. "once" removes the control file after the first use;
"skip": N lets the first N matching commands through as usual ("raw" and "silent").
"stall" and "cut" hit the transfer commands (RETR, STOR, APPE, STOU, LIST, NLST, MLSD).
"""

import argparse
import base64
import json
import os
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler, proto_cmds
from pyftpdlib.ioloop import RetryError, timer
from pyftpdlib.servers import FTPServer

OPTIONS = None
WIRE = None
TRANSFER_COMMANDS = {"RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD"}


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


# How many matching commands a control file with "skip" has let through, by its text.
SKIPPED = {}


def skipped_through(mb):
    """True while the "skip" of the control file lets this matching command through."""
    skip = int(mb.get("skip", 0))
    if skip <= 0:
        return False
    key = json.dumps(mb, sort_keys=True)
    seen = SKIPPED.get(key, 0)
    SKIPPED[key] = seen + 1
    return seen < skip


class Wire:
    """One network card for every data connection: a token bucket of `rate` bytes/s that may run
    ahead by one burst. Each chunk moved books its time on the card; a connection that is ahead
    sleeps until the card is free again."""

    def __init__(self, rate):
        self.rate = float(rate)
        self.burst = 64 * 1024 / self.rate
        self.free_at = 0.0

    def book(self, n):
        """Seconds the connection that moved n bytes must wait."""
        now = timer()
        self.free_at = max(self.free_at, now - self.burst) + n / self.rate
        return self.free_at - now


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


class ConsoleActiveDTP(ActiveDTP):
    """Connects back for PORT, and closes only what is still its own.

    pyftpdlib 1.5.7 keeps the connector after it has handed its socket to the data connection and
    closes it at the next PORT. Closing takes the connector's file descriptor out of the event loop,
    but by then that number may belong to another connection (a new control or data connection of
    another client), which is never read again. Once its socket is handed over, closing the
    connector only stops its timer."""

    handed_over = False

    def close(self):
        if not self.handed_over:
            super().close()
            return
        self._closed = True
        if self._idler is not None and not self._idler.cancelled:
            self._idler.cancel()


class ConsoleDTP(ThrottledDTPHandler):
    # pyftpdlib may close a data connection that was reset before its constructor finished.
    _throttler = None

    def __init__(self, sock, cmd_channel):
        connector = cmd_channel._dtp_connector
        if connector is not None and connector.socket is sock:
            # From here the socket and its descriptor are this data connection's.
            connector.handed_over = True
            cmd_channel._dtp_connector = None
        mb = load_misbehaviour()
        if WIRE is not None:
            self.read_limit = int(WIRE.rate)
            self.write_limit = int(WIRE.rate)
            # A console's receive buffer: an upload waits in the sender's buffer, not here.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 128 * 1024)
        elif mb.get("kind") == "slow":
            self.read_limit = int(mb.get("rate", 65536))
            self.write_limit = int(mb.get("rate", 65536))
            # A console's small receive buffer: an upload waits in the sender's buffer, not here.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        else:
            self.read_limit = 0
            self.write_limit = 0
        self._drop_after = None
        if mb.get("kind") == "drop":
            self._drop_after = int(mb.get("bytes", 0))
        self._late_close = mb.get("kind") == "lateclose"
        self._pace_start = None
        self._pace_moved = 0
        super().__init__(sock, cmd_channel)

    def _throttle_bandwidth(self, len_chunk, max_speed):
        # Evenly paced: pyftpdlib's own throttle moves a second's worth at once and then sleeps
        # for up to two seconds, which would look like a stall.
        if len_chunk <= 0:
            return  # nothing moved (an end of file is seen at once)
        if WIRE is not None:
            ahead = WIRE.book(len_chunk)
        else:
            now = timer()
            if self._pace_start is None:
                self._pace_start = now
            self._pace_moved += len_chunk
            ahead = self._pace_moved / max_speed - (now - self._pace_start)
        if ahead <= 0:
            return

        def wake_up():
            if self._closed:
                return
            self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        self.del_channel()
        self._cancel_throttler()
        self._throttler = self.ioloop.call_later(ahead, wake_up, _errback=self.handle_error)

    def _transfer_bytes(self, kind):
        """N of the "stall" or "cut" that hit the running transfer command, else None."""
        mb = self.cmd_channel.transfer_misbehaviour
        if mb and mb.get("kind") == kind:
            return int(mb.get("bytes", 0))
        return None

    def _freeze(self):
        # Out of the loop for good: nothing is read or written until someone closes it.
        self._cancel_throttler()
        self.del_channel()

    def _cut_short(self):
        self.transfer_finished = True
        self._resp = ("226 Transfer complete.", None)
        self.close()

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
        stall = self._transfer_bytes("stall")
        if stall is not None:
            room = stall - self.tot_bytes_sent
            if room <= 0:
                self._freeze()
                return 0
            data = data[:room]
        cut = self._transfer_bytes("cut")
        if cut is not None:
            room = cut - self.tot_bytes_sent
            if room <= 0:
                self._cut_short()
                return 0
            data = data[:room]
        return super().send(data)

    def recv(self, buffer_size):
        stall = self._transfer_bytes("stall")
        if stall is not None:
            room = stall - self.tot_bytes_received
            if room <= 0:
                self._freeze()
                raise RetryError
            buffer_size = min(buffer_size, room)
        return super().recv(buffer_size)

    def handle_read(self):
        super().handle_read()
        if self._drop_after is not None and not self._closed and self.tot_bytes_received >= self._drop_after:
            self._drop_everything()
        stall = self._transfer_bytes("stall")
        if stall is not None and not self._closed and self.tot_bytes_received >= stall:
            self._freeze()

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


class EndlessProducer:
    """The file's bytes, then filler without end."""

    def __init__(self, producer):
        self._producer = producer
        self._filler = b"\xa5" * 65536

    def more(self):
        data = self._producer.more() if self._producer is not None else b""
        if data:
            return data
        self._producer = None
        return self._filler


class ConsoleHandler(FTPHandler):
    dtp_handler = ConsoleDTP
    active_dtp = ConsoleActiveDTP
    abstracted_fs = AbstractedFS
    auth_failed_timeout = 0.05
    use_sendfile = False
    banner = "Fake Xbox console ready."
    # Names are bytes on the console's drives: what is not UTF-8 goes to the disk as it came.
    unicode_errors = "surrogateescape"
    proto_cmds = dict(proto_cmds)
    proto_cmds["FLASHBIOS"] = dict(perm=None, auth=True, arg=True, help="Syntax: FLASHBIOS <SP> file-name.")
    proto_cmds["EXECUTE"] = dict(perm=None, auth=True, arg=True, help="Syntax: EXECUTE <SP> name.")
    # The "stall" or "cut" that hit the last transfer command; its data connection reads it.
    transfer_misbehaviour = None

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
        if OPTIONS.reply_delay > 0 and not mb.get("dribble"):
            # In line with the replies held back before it.
            self._later(lambda: self._push_raw(data, close))
            return
        if mb.get("dribble"):
            for i in range(len(data)):
                self.ioloop.call_later(0.005 * (i + 1), self._push_if_open, data[i:i + 1])
            if close:
                self.ioloop.call_later(0.005 * (len(data) + 2), self._close_if_open)
        else:
            super(FTPHandler, self).push(data)  # raw bytes: FTPHandler.push would encode a str
            if close:
                self.close_when_done()

    def _push_raw(self, data, close):
        super(FTPHandler, self).push(data)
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
        if (mb.get("kind") in ("raw", "silent") and wanted != "GREETING" and (not wanted or wanted == word)
                and not skipped_through(mb)):
            self._in_buffer = []
            self._in_buffer_len = 0
            if mb.get("kind") == "silent":
                used_once(mb)
                return
            self._send_raw(mb)
            return
        if word in TRANSFER_COMMANDS:
            hit = mb.get("kind") in ("stall", "cut") and (not wanted or wanted == word)
            self.transfer_misbehaviour = mb if hit else None
            if hit:
                used_once(mb)
            if hit and mb.get("kind") == "stall" and int(mb.get("bytes", 0)) == 0:
                self._in_buffer = []
                self._in_buffer_len = 0
                return
        super().found_terminator()

    # Replies held back by --reply-delay: (when due, how to send it), oldest first.
    _late = None
    _late_timer = None

    def respond(self, resp, logfun=None):
        if resp[:1] == "1" and load_misbehaviour().get("kind") == "nopreliminary":
            return
        if OPTIONS.reply_delay > 0:
            self._later(lambda: self._respond_now(resp, logfun))
            return
        self._respond_now(resp, logfun)

    def _later(self, send):
        if self._late is None:
            self._late = []
        due = timer() + OPTIONS.reply_delay / 1000.0
        if self._late:
            due = max(due, self._late[-1][0])
        self._late.append((due, send))
        if self._late_timer is None:
            self._late_timer = self.ioloop.call_later(OPTIONS.reply_delay / 1000.0, self._send_late)

    def _send_late(self):
        self._late_timer = None
        now = timer()
        while self._late and self._late[0][0] <= now + 0.0002:
            _, send = self._late.pop(0)
            if not self._closed:
                send()
        if self._late and not self._closed:
            self._late_timer = self.ioloop.call_later(max(0.0, self._late[0][0] - now), self._send_late)

    def _respond_now(self, resp, logfun):
        if logfun is None:
            super().respond(resp)
        else:
            super().respond(resp, logfun)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        mb = load_misbehaviour()
        wanted = mb.get("command", "").upper()
        if isproducer and mb.get("kind") == "endless" and cmd and (not wanted or wanted == cmd):
            used_once(mb)
            data = EndlessProducer(data)
        super().push_dtp_data(data, isproducer, file, cmd)

    def ftp_USER(self, line):
        if OPTIONS.nopass_user is not None and line == OPTIONS.nopass_user and not self.authenticated:
            self.username = line
            self.handle_auth_success(self.authorizer.get_home_dir(line), "", "Welcome, no password needed.")
            return
        super().ftp_USER(line)

    def ftp_PORT(self, line):
        mb = load_misbehaviour()
        if mb.get("kind") == "stall" and int(mb.get("bytes", 0)) == 0:
            # The transfer freezes before its data connection: it is never made.
            self.respond("200 PORT command successful.")
            return
        super().ftp_PORT(line)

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
    p.add_argument("--passive-ports", type=int, nargs=2, default=[40000, 59999], metavar=("FIRST", "LAST"),
                   help="the range passive data connections listen on")
    p.add_argument("--pasv-host", help="address announced in PASV replies instead of the real one")
    p.add_argument("--record", help="append every received command line here (JSON, one per line)")
    p.add_argument("--control", help="misbehaviour control file (see above)")
    p.add_argument("--wire", type=int, default=0,
                   help="bytes/s shared by all data connections together, both ways (0: no limit)")
    p.add_argument("--reply-delay", type=float, default=0, help="every reply sent this many ms late")
    p.add_argument("--verbose", action="store_true")
    OPTIONS = p.parse_args()
    global WIRE
    if OPTIONS.wire > 0:
        WIRE = Wire(OPTIONS.wire)

    import logging
    logging.basicConfig(level=logging.DEBUG if OPTIONS.verbose else logging.ERROR)

    os.makedirs(OPTIONS.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(OPTIONS.user, OPTIONS.password, OPTIONS.root, perm="elradfmwMT")
    if OPTIONS.nopass_user is not None and OPTIONS.nopass_user != OPTIONS.user:
        authorizer.add_user(OPTIONS.nopass_user, "", OPTIONS.root, perm="elradfmwMT")
    ConsoleHandler.authorizer = authorizer
    # Passive ports are picked from a range and bound with SO_REUSEADDR, so that a port that a
    # closed data connection still holds in TIME_WAIT can serve again: with the system's own
    # choice, thousands of small files a minute (a benchmark's rounds) use up its ports and every
    # PASV then fails. A port in use is skipped for another.
    ConsoleHandler.passive_ports = list(range(OPTIONS.passive_ports[0], OPTIONS.passive_ports[1] + 1))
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

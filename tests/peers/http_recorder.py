"""A small web server standing in for the neXgen dashboard in the tests.

Listens on 127.0.0.1, or the loopback address --host names (a free port unless --port is given), prints "PORT <n>" once it
listens, then one line "REQUEST <method> <path> <Host header> <Authorization header>" for
every request as soon as its head has arrived (the last field is empty without the header).
Every page answers with a short HTML page; /log.html carries the text given with --log-text.
--hold SECONDS keeps each answer back that long. --auth PATH USER:PASSWORD answers PATH with
401 and a Basic login question unless the request carries exactly those credentials.
--never-answer PATH never answers PATH and prints "CLOSED <path>" when the client gives up
and closes the connection. --status CODE answers every page but /log.html with that status.
--endless sends every page but /log.html as a chunked body that never ends.
"""

import argparse
import base64
import html
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--log-text", default="neXgen log")
parser.add_argument("--hold", type=float, default=0.0)
parser.add_argument("--auth", nargs=2, metavar=("PATH", "USER:PASSWORD"))
parser.add_argument("--never-answer", metavar="PATH")
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--endless", action="store_true")
args = parser.parse_args()
if not args.host.startswith("127."):
    parser.error("--host takes a loopback address (127.x.x.x)")

print_lock = threading.Lock()


def say(line):
    with print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        authorization = self.headers.get("Authorization", "")
        say("REQUEST %s %s %s %s" % (self.command, self.path, self.headers.get("Host", ""), authorization))
        if self.path == args.never_answer:
            self.wait_for_close()
            return
        if args.hold:
            time.sleep(args.hold)
        if args.auth and self.path == args.auth[0] and not self.authorized(authorization):
            self.send_page(401, "<html><body><h1>401 Unauthorized</h1><p>Login needed</p></body></html>",
                           [("WWW-Authenticate", 'Basic realm="neXgen"')])
            return
        if self.path == "/log.html":
            body = "<html><head><title>neXgen Log</title></head><body><pre>%s</pre></body></html>" % html.escape(
                args.log_text)
        elif args.endless:
            self.send_endless()
            return
        else:
            body = "<html><body>OK</body></html>" if args.status < 400 else "<html><body>%d</body></html>" % args.status
            self.send_page(args.status, body)
            return
        self.send_page(200, body)

    def send_endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * 65536
        try:
            while True:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        except OSError:
            say("CLOSED %s" % self.path)
            self.close_connection = True

    def send_page(self, status, body, headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def authorized(self, authorization):
        scheme, _, token = authorization.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            return base64.b64decode(token.strip(), validate=True).decode("utf-8") == args.auth[1]
        except ValueError:
            return False

    def wait_for_close(self):
        # A GET has no body: the read ends only when the client closes the connection.
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        say("CLOSED %s" % self.path)
        self.close_connection = True

    def log_message(self, format, *arguments):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server((args.host, args.port), Handler)
say("PORT %d" % server.server_address[1])
server.serve_forever()

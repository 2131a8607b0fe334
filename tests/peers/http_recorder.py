"""A small web server standing in for the neXgen dashboard in the tests.

Listens on 127.0.0.1 (a free port unless --port is given), prints "PORT <n>" once it
listens, then one line "REQUEST <method> <path> <Host header>" for every request as soon as
its head has arrived. Every page answers with a short HTML page; /log.html carries the text
given with --log-text. --hold SECONDS keeps each answer back that long.
"""

import argparse
import html
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--log-text", default="neXgen log")
parser.add_argument("--hold", type=float, default=0.0)
args = parser.parse_args()

print_lock = threading.Lock()


def say(line):
    with print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        say("REQUEST %s %s %s" % (self.command, self.path, self.headers.get("Host", "")))
        if args.hold:
            time.sleep(args.hold)
        if self.path == "/log.html":
            body = "<html><head><title>neXgen Log</title></head><body><pre>%s</pre></body></html>" % html.escape(
                args.log_text)
        else:
            body = "<html><body>OK</body></html>"
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *arguments):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", args.port), Handler)
say("PORT %d" % server.server_address[1])
server.serve_forever()

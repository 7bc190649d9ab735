#!/usr/bin/env python3
"""A test HTTP(S) event collector on 127.0.0.1: records every request (and every failed TLS
handshake) as one JSON line, and answers 200 unless told to stay silent.

usage: collector_peer.py MODE RECORD_FILE PORT_FILE [CERT KEY]
  MODE: "answer"; "silent" (reads the request, records it, never answers); "trickle" (a 200 status at
        once, then a chunked body a byte every half second, without end); "endless" (the same
        body at full pace)
  without CERT and KEY it speaks plain HTTP."""
import http.server
import json
import ssl
import sys
import threading
import time

mode, record_path, port_path = sys.argv[1:4]
tls = None
if len(sys.argv) > 5:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[4], sys.argv[5])
lock = threading.Lock()


def record(entry):
    with lock, open(record_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record({"kind": "request", "method": self.command, "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1")})
        if mode == "silent":
            time.sleep(120)  # the client gives up first; the process is stopped by the test
            return
        if mode in ("trickle", "endless"):
            self.pace()
            return
        answer = b'{"text":"Success","code":0}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def pace(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        if mode == "endless":
            piece, delay = b"6\r\nmore..\r\n", 0.05
        else:
            piece, delay = b"1\r\nK\r\n", 0.5
        deadline = time.monotonic() + 120  # the client gives up first
        try:
            while time.monotonic() < deadline:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(delay)
        except OSError:
            record({"kind": "client_left"})

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        record({"kind": "connection"})
        if tls is not None:
            try:
                request.settimeout(10)
                request = tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError) as e:
                record({"kind": "tls_failed", "reason": str(e)})
                return
        super().finish_request(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402
os.replace(port_path + ".tmp", port_path)
server.serve_forever()

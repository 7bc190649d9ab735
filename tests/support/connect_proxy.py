#!/usr/bin/env python3
"""A test HTTP proxy on 127.0.0.1: tunnels CONNECT and forwards absolute-form requests, to
loopback targets only, and records each request line and its headers as one JSON line.

usage: connect_proxy.py RECORD_FILE PORT_FILE"""
import json
import os
import select
import socket
import socketserver
import sys
import threading
import urllib.parse

record_path, port_path = sys.argv[1:3]
lock = threading.Lock()
LOOPBACK = ("127.0.0.1", "localhost", "::1")


def record(entry):
    with lock, open(record_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def relay(a, b):
    """Copies bytes both ways until one side closes; returns the byte counts."""
    sent = {a: 0, b: 0}
    other = {a: b, b: a}
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [], 30)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return sent
                other[s].sendall(data)
                sent[s] += len(data)
    except OSError:
        pass
    return sent


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            h = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
            if not h:
                break
            name, _, value = h.partition(":")
            headers.append([name.strip(), value.strip()])
        record({"kind": "request", "line": line, "headers": headers})
        parts = line.split(" ")
        if len(parts) != 3:
            return
        method, target, _ = parts
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            if host.strip("[]") not in LOOPBACK:
                self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            upstream.settimeout(None)
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            counts = relay(self.connection, upstream)
            record({"kind": "tunnel_closed", "target": target,
                    "client_bytes": counts[self.connection], "server_bytes": counts[upstream]})
            upstream.close()
            return
        url = urllib.parse.urlsplit(target)
        if url.hostname not in LOOPBACK or url.scheme != "http":
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
        body = self.rfile.read(length)
        path = url.path + ("?" + url.query if url.query else "")
        out = [f"{method} {path} HTTP/1.1"]
        for name, value in headers:
            if name.lower().startswith("proxy-") or name.lower() == "connection":
                continue
            out.append(f"{name}: {value}")
        out.append("Connection: close")
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)
        relay(self.connection, upstream)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_path + ".tmp", port_path)
server.serve_forever()

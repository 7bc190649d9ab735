#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of a test server, that stops relaying on command: its
sockets stay open and silent both ways, as behind a proxy whose backend hangs. New connections
are still accepted then, and wait. Commands on standard input, one a line: "stall" or "flow",
each answered "ok" once in force. The first line written is the relay's port.

usage: stall_relay.py TARGET_PORT"""
import select
import socket
import sys
import threading

target_port = int(sys.argv[1])
flowing = threading.Event()
flowing.set()
# Held while bytes are moved: once "stall" is answered, not one more byte goes through.
moving = threading.Lock()


def pump(client):
    flowing.wait()
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    other = {client: upstream, upstream: client}
    try:
        while True:
            if not flowing.is_set():
                flowing.wait(0.1)
                continue
            ready, _, _ = select.select(list(other), [], [], 0.1)
            with moving:
                if not flowing.is_set():
                    continue
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    other[s].sendall(data)
    except OSError:
        pass
    finally:
        client.close()
        upstream.close()


def accept(listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=pump, args=(client,), daemon=True).start()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
threading.Thread(target=accept, args=(listener,), daemon=True).start()
print(listener.getsockname()[1], flush=True)
for line in sys.stdin:
    command = line.strip()
    if command == "stall":
        with moving:
            flowing.clear()
    elif command == "flow":
        flowing.set()
    print("ok", flush=True)

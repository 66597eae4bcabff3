#!/usr/bin/env python3
"""A link with a delay each way, for ssh's ProxyCommand: bench/run_bench.sh's sshfs runs over it.

    ssh -o ProxyCommand="python3 bench/delay_proxy.py --delay-ms 1 %p" ...

Connects to 127.0.0.1 at the port given (never another address), and passes everything between
that connection and its own standard input and output, each chunk held back `--delay-ms`
milliseconds from when it came, in order: a server a round trip of twice that away, as a NAS on a
home network is, where the loopback answers in microseconds. The data is never changed.
"""
import argparse
import os
import queue
import socket
import sys
import threading
import time


def pass_on(read, write, delay, done):
    """Reads chunks with `read` and writes each with `write` `delay` seconds after it came."""
    held = queue.Queue()

    def writer():
        while True:
            due, chunk = held.get()
            if chunk is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                write(chunk)
            except OSError:
                break
        done.set()

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    while True:
        try:
            chunk = read()
        except OSError:
            chunk = b""
        if not chunk:
            break
        held.put((time.monotonic() + delay, chunk))
    held.put((0, None))
    thread.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay-ms", type=float, default=1.0, help="delay each way (1 ms)")
    parser.add_argument("port", type=int, help="the server's port on 127.0.0.1")
    args = parser.parse_args()
    delay = args.delay_ms / 1000
    server = socket.create_connection(("127.0.0.1", args.port))
    server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    done = threading.Event()
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()

    def to_stdout(chunk):
        view = memoryview(chunk)
        while view:
            view = view[os.write(stdout, view):]

    up = threading.Thread(target=pass_on, daemon=True,
                          args=(lambda: os.read(stdin, 65536), server.sendall, delay, done))
    down = threading.Thread(target=pass_on, daemon=True,
                            args=(lambda: server.recv(65536), to_stdout, delay, done))
    up.start()
    down.start()
    # Either side closing ends the link.
    done.wait()
    server.close()


if __name__ == "__main__":
    main()

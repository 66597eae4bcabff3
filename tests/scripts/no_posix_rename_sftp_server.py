#!/usr/bin/python3
"""OpenSSH's sftp-server as an older or other SFTP server shows itself: without the
posix-rename@openssh.com extension in its version reply, so that sshfs must rename with plain
SSH_FXP_RENAME (which refuses a taken name on OpenSSH's server) or, with -o workaround=rename,
move the taken name aside first.

Usage: no_posix_rename_sftp_server.py SFTP-SERVER [its arguments]. Runs the server with this
process's standard input (the client's requests reach it untouched), rewrites the first packet it
sends, SSH_FXP_VERSION, and passes every later byte through as it comes.
"""
import os
import struct
import subprocess
import sys

DROPPED = b"posix-rename@openssh.com"
SSH_FXP_VERSION = 2


def read_exactly(fd, count):
    data = b""
    while len(data) < count:
        chunk = os.read(fd, count - len(data))
        if not chunk:
            raise EOFError("the server closed its output inside a packet")
        data += chunk
    return data


def without_posix_rename(body):
    """The version packet's body (type, version, extension pairs) less the dropped extension."""
    if body[0] != SSH_FXP_VERSION:
        raise ValueError(f"the server's first packet is of type {body[0]}, not SSH_FXP_VERSION")
    kept = body[:5]
    offset = 5
    while offset < len(body):
        (name_length,) = struct.unpack_from(">I", body, offset)
        name = body[offset + 4 : offset + 4 + name_length]
        offset += 4 + name_length
        (data_length,) = struct.unpack_from(">I", body, offset)
        pair_end = offset + 4 + data_length
        if name != DROPPED:
            kept += body[offset - 4 - name_length : pair_end]
        offset = pair_end
    if offset != len(body):
        raise ValueError("the server's version packet ends inside an extension")
    return kept


def main():
    server = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE)
    source = server.stdout.fileno()
    out = sys.stdout.fileno()
    (length,) = struct.unpack(">I", read_exactly(source, 4))
    body = without_posix_rename(read_exactly(source, length))
    os.write(out, struct.pack(">I", len(body)) + body)
    while chunk := os.read(source, 65536):
        while chunk:
            chunk = chunk[os.write(out, chunk) :]
    sys.exit(server.wait())


if __name__ == "__main__":
    main()

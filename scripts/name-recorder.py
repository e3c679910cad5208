#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 that answers every question with REFUSED (so the asker fails at
once) and writes each name asked, one a line, to the file given. scripts/loopback-only.sh points
the namespace's resolver at it, so that a name looked up beyond the machine is named and fails
the run instead of failing quietly."""
import socket
import sys


def question_name(packet: bytes) -> str:
    labels, i = [], 12
    while i < len(packet) and packet[i] != 0 and len(labels) < 128:
        n = packet[i]
        if n & 0xC0:  # a pointer: not expected in a question
            break
        labels.append(packet[i + 1 : i + 1 + n].decode("ascii", "replace"))
        i += n + 1
    return ".".join(labels)


def main() -> None:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    with open(sys.argv[1], "a", buffering=1) as out:
        print("ready", flush=True)
        while True:
            packet, peer = sock.recvfrom(4096)
            if len(packet) < 12:
                continue
            out.write(question_name(packet) + "\n")
            answer = bytearray(packet)
            answer[2] |= 0x80  # a response
            answer[3] = (answer[3] & 0xF0) | 5  # REFUSED
            sock.sendto(bytes(answer), peer)


if __name__ == "__main__":
    main()

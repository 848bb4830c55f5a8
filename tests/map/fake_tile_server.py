#!/usr/bin/env python3
"""A map tile server for tests and manual runs, on 127.0.0.1 only.

Serves generated 256 x 256 PNG tiles at /{z}/{x}/{y}.png. A first path
segment picks a behaviour, so a client pointed at http://127.0.0.1:PORT/MODE
gets it for every tile:

  ok       (or no segment) a valid tile, coloured by its key
  404      HTTP 404
  slow     a valid tile after --delay seconds
  big      200 with a body of 1,000,001 bytes and a Content-Length
  chunked  200 with a chunked body of 1,000,001 bytes and no length
  corrupt  200 with bytes that are no image
  stall    200 with a valid tile's length and the first half of its bytes,
           then a pause of --delay seconds before the rest

Prints the port on the first line of standard output, appends every request
path to --log (one line each, written before the answer), and exits on
SIGTERM or, unless --forever is given, when its standard input closes.
"""

import argparse
import re
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TILE = re.compile(r"^(?:/(?P<mode>[a-z0-9]+))?/(?P<z>\d+)/(?P<x>\d+)/(?P<y>\d+)\.png$")
BIG = 1_000_001


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def tile_png(z, x, y):
    """A pale land colour that changes with the key, a darker 1-pixel border
    and a diagonal road, so that tile seams and positions show on screenshots."""
    base = (200 + (x * 13) % 40, 210 + (y * 7) % 30, 180 + (z * 11) % 50)
    edge = tuple(c - 60 for c in base)
    road = (250, 250, 250)
    rows = []
    for j in range(256):
        row = bytearray(bytes(base) * 256)
        for i in (j, (j + 1) % 256):
            row[3 * i:3 * i + 3] = bytes(road)
        if j in (0, 255):
            row[:] = bytes(edge) * 256
        else:
            row[0:3] = bytes(edge)
            row[765:768] = bytes(edge)
        rows.append(bytes(row))
    return png(256, 256, rows)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(self.path + "\n")
        m = TILE.match(self.path)
        if not m:
            return self.answer(404, b"not a tile")
        mode = m.group("mode") or "ok"
        z, x, y = int(m.group("z")), int(m.group("x")), int(m.group("y"))
        if mode == "404":
            return self.answer(404, b"no such tile")
        if mode == "slow":
            time.sleep(self.server.delay)
        if mode in ("ok", "slow"):
            return self.answer(200, tile_png(z, x, y))
        if mode == "big":
            return self.answer(200, b"\x89PNG" + b"\0" * (BIG - 4))
        if mode == "stall":
            body = tile_png(z, x, y)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(self.server.delay)
                self.wfile.write(body[len(body) // 2:])
            except (BrokenPipeError, ConnectionResetError):
                pass
            return None
        if mode == "corrupt":
            return self.answer(200, b"\x89PNG\r\n\x1a\n this is not an image")
        if mode == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"\0" * 65536
            sent = 0
            try:
                while sent < BIG:
                    part = piece[:min(len(piece), BIG - sent)]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    sent += len(part)
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            return None
        return self.answer(404, b"unknown mode")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "image/png" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=float, default=5.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--forever", action="store_true")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.delay = args.delay
    open(args.log, "a").close()

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        server.shutdown()

    if not args.forever:
        threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

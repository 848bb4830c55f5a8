#!/usr/bin/env python3
"""The local stand-in for every web service the program talks to: the
geocoding service, the map tile server and plain HTTP answers. For tests and
manual runs, on 127.0.0.1 only.

Usage: fixture_server.py --log FILE [--delay SECONDS] [--port N] [--forever]

Prints the port on the first line of standard output. Every request appends
"<request line>\t<User-Agent>" to FILE before it is answered. Ends on SIGTERM
or, unless --forever is given, when its standard input closes, so that it
never outlives the test that started it.

Map tiles, 256 x 256 PNG at /{z}/{x}/{y}.png. A first path segment picks a
behaviour, so a client pointed at http://127.0.0.1:PORT/MODE gets it for
every tile:
  ok       (or no segment) a valid tile, coloured by its key
  404      HTTP 404
  slow     a valid tile after --delay seconds
  big      200 with a body of 1,000,001 bytes and a Content-Length
  chunked  200 with a chunked body of 1,000,001 bytes and no length
  corrupt  200 with bytes that are no image
  stall    200 with a valid tile's length and the first half of its bytes,
           then a pause of --delay seconds before the rest

Geocoding, shaped like the service's jsonv2 answers, chosen by the search
query q of /search or by the latitude of a /reverse lookup (see SEARCH,
REVERSE).

Plain answers:
  /ok                  200 "hello"
  /status/N            status N
  /slow                headers and a first part of the body, then a 10 s pause
  /sized/N             N bytes with a Content-Length
  /chunked/N           N bytes in chunks, without a length
  /redirect?to=URL     302 to URL
  /loop                302 to itself
"""

import argparse
import http.server
import json
import os
import re
import struct
import sys
import threading
import time
import urllib.parse
import zlib

# ---- map tiles ----------------------------------------------------------------

TILE = re.compile(r"^(?:/(?P<mode>[a-z0-9]+))?/(?P<z>\d+)/(?P<x>\d+)/(?P<y>\d+)\.png$")
BIG = 1_000_001


def png(width, height, rows):
    """A PNG of 8-bit RGB rows (bytes of 3 x width each)."""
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


# ---- geocoding ----------------------------------------------------------------

FOUND = [{
    "place_id": 127620556, "licence": "Data © OpenStreetMap contributors, ODbL 1.0.",
    "osm_type": "relation", "osm_id": 62782, "lat": "53.5503410", "lon": "10.0006540",
    "category": "boundary", "type": "administrative", "place_rank": 8,
    "importance": 0.85, "addresstype": "city", "name": "Hamburg",
    "display_name": "Hamburg, Deutschland",
    "address": {"city": "Hamburg", "ISO3166-2-lvl4": "DE-HH", "country": "Deutschland",
                "country_code": "de"},
    "boundingbox": ["53.3951118", "53.7394347", "9.7301155", "10.3252805"],
}]

VILLAGE = [{
    "lat": "54.3039663", "lon": "8.6420093",
    "display_name": "Sankt Peter-Ording, Eiderstedt, Nordfriesland, Schleswig-Holstein, 25826, Deutschland",
    "address": {"village": "Sankt Peter-Ording", "municipality": "Eiderstedt",
                "county": "Nordfriesland", "country": "Deutschland"},
}]

LAT_AS_NUMBER = [dict(FOUND[0], lat=53.55, lon=10.0)]

# "Café" with a lone Latin-1 byte, and a road cut in the middle of "ö".
MANGLED = (b'[{"lat":"48.8566","lon":"2.3522","display_name":"Caf\xe9",'
           b'"address":{"road":"Rue K\xc3","city":"Paris"}}]')

REVERSE_FOUND = {
    "place_id": 1, "lat": "53.5531", "lon": "9.9920", "display_name":
    "Jungfernstieg, Neustadt, Hamburg-Mitte, Hamburg, 20354, Deutschland",
    "address": {"road": "Jungfernstieg", "suburb": "Neustadt", "city": "Hamburg",
                "postcode": "20354", "country": "Deutschland", "country_code": "de"},
}

SERVICE_ERROR = {"error": "Unable to geocode"}

# Answers: ("json", value) | ("raw", bytes) | ("status", N) | ("slow",) | ("big", N)
SEARCH = {
    "Hamburg": ("json", FOUND),
    "Sankt Peter-Ording": ("json", VILLAGE),
    "Nowhere": ("json", []),
    "Number": ("json", LAT_AS_NUMBER),
    "Error": ("json", SERVICE_ERROR),
    "Missing": ("status", 404),
    "Broken": ("status", 500),
    "Slow": ("slow",),
    "Huge": ("big", 200000),
    "Mangled": ("raw", MANGLED),
    "Garbage": ("raw", b"<html><body>Service Unavailable</body></html>"),
}

REVERSE = {
    "53.55000": ("json", REVERSE_FOUND),
    "1.00000": ("json", SERVICE_ERROR),
    "2.00000": ("status", 500),
    "3.00000": ("raw", b"{\"address\": "),
    "4.00000": ("json", 42),
    "5.00000": ("slow",),
}


# ---- the server ----------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8",
                                        errors="surrogateescape") as log:
            log.write("%s\t%s\n" % (self.requestline, self.headers.get("User-Agent", "")))

    def send(self, status, body, content_type="application/json; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def chunked(self, size, content_type, piece):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sent = 0
        while sent < size:
            n = min(len(piece), size - sent)
            self.wfile.write(b"%x\r\n%s\r\n" % (n, piece[:n]))
            sent += n
        self.wfile.write(b"0\r\n\r\n")

    def redirect(self, to):
        self.send_response(302)
        self.send_header("Location", to)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def slow(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "100")
        self.end_headers()
        self.wfile.write(b"[")
        self.wfile.flush()
        time.sleep(10)

    def answer(self, spec):
        kind = spec[0]
        if kind == "json":
            self.send(200, json.dumps(spec[1], ensure_ascii=False).encode("utf-8"))
        elif kind == "raw":
            self.send(200, spec[1])
        elif kind == "status":
            self.send(spec[1], b'{"error": "status"}')
        elif kind == "slow":
            self.slow()
        elif kind == "big":
            # A valid answer, only too long: an array padded with blanks.
            self.send(200, b"[" + b" " * spec[1] + b"]")

    def tile(self, mode, z, x, y):
        if mode == "404":
            return self.send(404, b"no such tile", "text/plain")
        if mode == "slow":
            time.sleep(self.server.delay)
        if mode in ("ok", "slow"):
            return self.send(200, tile_png(z, x, y), "image/png")
        if mode == "big":
            return self.send(200, b"\x89PNG" + b"\0" * (BIG - 4), "image/png")
        if mode == "stall":
            body = tile_png(z, x, y)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(self.server.delay)
            return self.wfile.write(body[len(body) // 2:])
        if mode == "corrupt":
            return self.send(200, b"\x89PNG\r\n\x1a\n this is not an image", "image/png")
        if mode == "chunked":
            return self.chunked(BIG, "image/png", b"\0" * 65536)
        return self.send(404, b"unknown mode", "text/plain")

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        tile = TILE.match(url.path)
        if tile:
            self.tile(tile.group("mode") or "ok", int(tile.group("z")), int(tile.group("x")),
                      int(tile.group("y")))
        elif url.path == "/search":
            self.answer(SEARCH.get(query.get("q", [""])[0], ("json", [])))
        elif url.path == "/reverse":
            self.answer(REVERSE.get(query.get("lat", [""])[0], ("json", SERVICE_ERROR)))
        elif url.path == "/ok":
            self.send(200, b"hello", "text/plain")
        elif parts[0] == "status" and len(parts) == 2:
            self.send(int(parts[1]), b"status", "text/plain")
        elif url.path == "/slow":
            self.slow()
        elif parts[0] == "sized" and len(parts) == 2:
            self.send(200, b"x" * int(parts[1]), "application/octet-stream")
        elif parts[0] == "chunked" and len(parts) == 2:
            self.chunked(int(parts[1]), "application/octet-stream", b"x" * 4096)
        elif url.path == "/redirect":
            self.redirect(query.get("to", ["/ok"])[0])
        elif url.path == "/loop":
            self.redirect("/loop")
        else:
            self.send(404, b"not here", "text/plain")

    def do_GET(self):
        self.record()
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client that hangs up early is part of the tests


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # tests start many lookups and downloads at once

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=float, default=5.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--forever", action="store_true")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.delay = args.delay
    open(args.log, "a").close()
    print(server.server_address[1], flush=True)
    if args.forever:
        server.serve_forever()
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.buffer.read()  # returns when the test closes its end or dies
    os._exit(0)


if __name__ == "__main__":
    main()

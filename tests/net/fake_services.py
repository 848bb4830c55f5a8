#!/usr/bin/env python3
"""A stand-in for the geocoding service and for plain HTTP test answers.

Usage: fake_services.py LOGFILE

Listens on 127.0.0.1 on a free port and prints the port as the first line of
standard output. Every request appends "<request line>\t<User-Agent>" to
LOGFILE before it is answered. Ends when standard input closes, so that it
never outlives the test that started it.

Plain answers:
  /ok                  200 "hello"
  /status/N            status N
  /slow                headers and a first part of the body, then a 10 s pause
  /sized/N             N bytes with a Content-Length
  /chunked/N           N bytes in chunks, without a length
  /redirect?to=URL     302 to URL
  /loop                302 to itself

Geocoding answers, shaped like the service's jsonv2 answers, chosen by the
search query q or by the latitude of a reverse lookup (see SEARCH, REVERSE).
"""

import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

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

log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with log_lock, open(sys.argv[1], "a", encoding="utf-8", errors="surrogateescape") as log:
            log.write("%s\t%s\n" % (self.requestline, self.headers.get("User-Agent", "")))

    def send(self, status, body, content_type="application/json; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def slow(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "100")
        self.end_headers()
        self.wfile.write(b"[")
        self.wfile.flush()
        time.sleep(10)

    def chunked(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sent = 0
        while sent < size:
            n = min(4096, size - sent)
            self.wfile.write(b"%x\r\n%s\r\n" % (n, b"x" * n))
            sent += n
        self.wfile.write(b"0\r\n\r\n")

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

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        if url.path == "/search":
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
            self.chunked(int(parts[1]))
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/ok"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send(404, b"not here", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # tests start many lookups at once

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is part of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # returns when the test closes its end or dies
    os._exit(0)


if __name__ == "__main__":
    main()

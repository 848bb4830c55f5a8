#!/usr/bin/env python3
"""A user's first start of Orbivane in the real window, driven like a user.

Runs inside a virtual X server (xvfb-run). The place search and the map
tiles come from the local fixture servers, the receiver is the simulated
librtlsdr. Where each text and control lies is learnt from layout_probe,
which draws the same frames headless with the program's own code; what the
window shows is checked in grabs of the window (xwd): a text is there when
the ink in its rectangle spans the same width and has its colour.

The first run: the setup window, a place search, Apply, German, Start, the
status line, Stop and a close. The second run starts where the first left
off, without sound, and unplugs the receiver and stops the tile server while
the window runs.
"""

import argparse
import collections
import ctypes
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SIZE = (940, 710)
STICK = "Generic RTL2832U OEM|RTL2838UHIDIR|00000001"
# The selector shows it once the search has found it.
STICK_LABEL = "#1 RTL2838UHIDIR · SN 00000001"


class Failure(Exception):
    pass


STARTED = time.monotonic()


def note(what):
    """A progress line, shown with the output of a failed run."""
    print("%6.1f s  %s" % (time.monotonic() - STARTED, what), flush=True)


def wait_for(what, check, limit=30.0, step=0.2):
    """Polls `check` until it returns a true value, which is returned."""
    until = time.monotonic() + limit
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > until:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


class Fixture:
    """The fixture server: prints its port first, ends when stdin closes."""

    def __init__(self, log):
        script = os.path.join(FIXTURES, "support", "fixture_server.py")
        self.proc = subprocess.Popen([sys.executable, script, "--log", log], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.proc.stdout.readline())
        self.url = "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- the X screen -----------------------------------------------------------

def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True, timeout=30).stdout


class Grab:
    """One xwd picture of a window: 24-bit TrueColor, 32 bits a pixel."""

    def __init__(self, window):
        data = subprocess.run(["xwd", "-silent", "-id", str(window)], check=True,
                              capture_output=True, timeout=30).stdout
        head = struct.unpack(">25I", data[:100])
        header_size, byte_order, bpp, stride = head[0], head[7], head[11], head[12]
        self.width, self.height, ncolours = head[4], head[5], head[19]
        masks = head[14:17]
        if bpp != 32 or masks != (0xFF0000, 0xFF00, 0xFF):
            raise Failure("unexpected X visual: %d bits, masks %s" % (bpp, masks))
        start = header_size + 12 * ncolours
        self.pixels = data[start:start + stride * self.height]
        self.stride = stride
        self.little = byte_order == 0

    def rgb(self, x, y):
        i = y * self.stride + 4 * x
        b0, b1, b2, b3 = self.pixels[i:i + 4]
        return (b2, b1, b0) if self.little else (b1, b2, b3)

    def save_png(self, path):
        sys.path.insert(0, os.path.join(FIXTURES, "support"))
        from fixture_server import png  # pylint: disable=import-outside-toplevel
        order = (2, 1, 0) if self.little else (1, 2, 3)
        rows = []
        for y in range(self.height):
            pixels = self.pixels[y * self.stride:y * self.stride + 4 * self.width]
            row = bytearray(3 * self.width)
            for channel, offset in enumerate(order):
                row[channel::3] = pixels[offset::4]
            rows.append(bytes(row))
        with open(path, "wb") as f:
            f.write(png(self.width, self.height, rows))


def around(grab, run, margin=8):
    """The pixels around a text's rectangle, as (x, colour) pairs."""
    x0, x1 = max(int(run["x0"]) - margin, 0), min(int(run["x1"]) + margin + 1, grab.width)
    y0, y1 = max(int(run["y0"]) - 1, 0), min(int(run["y1"]) + 2, grab.height)
    return [(x, grab.rgb(x, y)) for y in range(y0, y1) for x in range(x0, x1)]


def ink(grab, run, colour=None, margin=8):
    """The horizontal extent of the pixels around a text's rectangle that
    have the text's colour (blended over the crop's commonest colour, its
    background), or None when there are none."""
    crop = around(grab, run, margin)
    background = collections.Counter(c for _, c in crop).most_common(1)[0][0]
    alpha = run["rgba"][3] / 255
    text = [b + (a - b) * alpha for a, b in zip(colour or run["rgba"][:3], background)]
    reach = max(abs(a - b) for a, b in zip(text, background))
    xs = [x for x, c in crop if reach > 40 and max(abs(a - b) for a, b in zip(c, text)) < reach / 2]
    return (min(xs), max(xs)) if xs else None


def shows(grab, run, colour=None):
    """Whether the window shows the text, in its colour, where the layout puts it."""
    extent = ink(grab, run, colour)
    return extent is not None and abs(extent[0] - run["x0"]) <= 3 and abs(extent[1] + 1 - run["x1"]) <= 3


def close_window(window):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.display = display
    event.window = window
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


# ---- the program and its layout -------------------------------------------------

class Layout:
    """The texts of the frames layout_probe drew for a list of steps."""

    def __init__(self, probe, env, steps):
        out = subprocess.run([probe, str(SIZE[0]), str(SIZE[1]), *steps], env=env, capture_output=True,
                             text=True, timeout=120)
        if out.returncode != 0:
            raise Failure("layout_probe failed: " + out.stderr)
        self.frames = [[]]
        for line in out.stdout.splitlines():
            item = json.loads(line)
            if item.get("end"):
                self.frames.append([])
            else:
                self.frames[-1].append(item)
        self.frames.pop()

    def find(self, frame, text):
        """The text drawn in that frame, or else the first that begins with it."""
        runs = self.frames[frame]
        for run in [r for r in runs if r["text"] == text] + [r for r in runs if r["text"].startswith(text)]:
            return run
        raise Failure("frame %d draws no %r: %s" % (frame, text, [r["text"] for r in self.frames[frame]]))


def centre(run):
    return int((run["x0"] + run["x1"]) / 2), int((run["y0"] + run["y1"]) / 2)


class Window:
    def __init__(self, exe, env, work, name):
        self.work = work
        self.name = name
        self.err = open(os.path.join(work, name + ".stderr"), "w")
        self.proc = subprocess.Popen([exe, "--size", "%dx%d" % SIZE], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        found = wait_for("the window", lambda: self.search(), limit=30)
        self.id = int(found.split()[0])
        self.grabs = 0

    def search(self):
        if self.proc.poll() is not None:
            raise Failure("the program ended early: " + self.stderr())
        out = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--name", "^Orbivane$"],
                             capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def grab(self):
        return Grab(self.id)

    def wait_shown(self, what, run, colour=None, limit=30.0):
        last = [None]

        def check():
            try:
                last[0] = self.grab()
            except subprocess.CalledProcessError:
                return False  # not mapped yet
            return shows(last[0], run, colour)
        try:
            wait_for("%s (%r)" % (what, run["text"]), check, limit)
        except Failure:
            self.grabs += 1
            path = os.path.join(self.work, "%s-%d.png" % (self.name, self.grabs))
            if last[0] is None:
                raise Failure("%s: the window could not be grabbed" % what) from None
            last[0].save_png(path)
            raise Failure("%s: %r not shown where expected, ink %s; window saved in %s"
                          % (what, run["text"], ink(last[0], run, colour), path)) from None
        return last[0]

    def grab_area(self, run):
        """The window's pixels around a text, once the window can be grabbed."""
        def attempt():
            try:
                return [around(self.grab(), run)]
            except subprocess.CalledProcessError:
                return None  # not mapped yet
        return wait_for("a grab of the window", attempt)[0]

    def wait_changed(self, what, run, before, limit=30.0):
        """Waits until the pixels around a text differ from `before`."""
        last = [None]

        def check():
            try:
                last[0] = self.grab()
            except subprocess.CalledProcessError:
                return False
            return around(last[0], run) != before
        try:
            wait_for(what, check, limit)
        except Failure:
            if last[0] is None:
                raise
            self.grabs += 1
            path = os.path.join(self.work, "%s-%d.png" % (self.name, self.grabs))
            last[0].save_png(path)
            raise Failure("timed out waiting for %s; window saved in %s" % (what, path)) from None

    def click(self, run, button=1):
        """Moves the pointer to a control and clicks it. The frame that takes
        the press also reads the pointer's position, so no frame need show
        the pointer there first; the caller waits for what the click shows."""
        x, y = centre(run)
        xdo("mousemove", "--window", self.id, x, y)
        xdo("click", button)

    def close(self, limit=15):
        close_window(self.id)
        try:
            status = self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            raise Failure("the window did not close") from None
        if status != 0:
            raise Failure("the program ended with status %d: %s" % (status, self.stderr()))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


def settings(work):
    path = os.path.join(work, "config", "Orbivane", "settings.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def calls(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


# ---- the runs ---------------------------------------------------------------------

def first_start(args, work, env, probe_env):
    layout = Layout(args.probe, probe_env, [
        "dump",                                  # 0 the setup window, English
        "query", "Hamburg", "dump",              # 1 the place found
        "apply", "devices", "lang", "1", "dump",  # 2 German, receiver list in
        "start", "until", "running", "dump",     # 3 measuring
        "stop", "until", "idle", "dump"])        # 4 ready again

    note("layout of the first start learnt")
    win = Window(args.exe, env, work, "first")
    note("window open")
    try:
        win.wait_shown("the setup window", layout.find(0, "Where is the antenna?"))
        xdo("windowfocus", "--sync", win.id)
        # A text field looks the same under the pointer; once clicked it
        # shows the text cursor.
        field = layout.find(0, "Place, e.g. Hamburg")
        idle_field = win.grab_area(field)
        win.click(field)
        win.wait_changed("the text cursor in the place field", field, idle_field)
        xdo("type", "--delay", "60", "Hamburg")
        # Held until the search shows, as a hand would: a press and release
        # between two frames never reaches this toolkit version's key state.
        xdo("keydown", "Return")
        try:
            win.wait_shown("the search result", layout.find(1, "Found: "))
        finally:
            xdo("keyup", "Return")
        note("place found")
        win.click(layout.find(1, "Apply"))
        stored = wait_for("the location in the settings",
                          lambda: (s := settings(work)) and s.get("has_loc") and s)
        if abs(stored["lat"] - 53.5503) > 1e-3 or abs(stored["lon"] - 10.0007) > 1e-3 or not stored["place"]:
            raise Failure("stored location: %s" % stored)

        win.click(layout.find(2, "DE"))
        wait_for("German in the settings", lambda: (settings(work) or {}).get("lang") == 1)
        # Start is enabled once the receiver search has delivered.
        win.wait_shown("the end of the receiver search", layout.find(2, STICK_LABEL))
        win.click(layout.find(2, "▶ Start"))
        status = layout.find(3, "Messung läuft – ")
        grab = win.wait_shown("the running measurement", status)
        note("measuring")
        grab.save_png(os.path.join(work, "first-running.png"))

        win.click(layout.find(3, "■ Stopp"))
        win.wait_shown("the stopped measurement", layout.find(4, "Bereit."))
        win.close()
    finally:
        win.kill()

    final = settings(work) or {}
    if final.get("lang") != 1 or not final.get("has_loc"):
        raise Failure("settings after closing: %s" % final)
    log = calls(env["FAKE_RTLSDR_LOG"])
    bias = [c for c in log if c.startswith("set_bias_tee")]
    if not bias or bias[-1] != "set_bias_tee 0" or "close 0" not in log:
        raise Failure("the stick was left with the bias-tee on or open: %s" % log)


def faults(args, work, env, probe_env, tiles):
    unplug = env["FAKE_RTLSDR_UNPLUG_FILE"]
    probe_unplug = probe_env["FAKE_RTLSDR_UNPLUG_FILE"]
    layout = Layout(args.probe, probe_env, [
        "devices", "dump",                                  # 0 ready, no sound
        "start", "until", "running", "dump",                # 1 measuring
        "touch", probe_unplug, "until", "error", "dump",    # 2 the stick is gone
        "rm", probe_unplug])

    note("layout of the faults learnt")
    win = Window(args.exe, env, work, "faults")
    try:
        win.wait_shown("the audio line", layout.find(0, "Audio: "))
        win.wait_shown("the end of the receiver search", layout.find(0, STICK_LABEL))
        start = layout.find(0, "▶ Start")
        running = layout.find(1, "Messung läuft – ")
        win.click(start)
        win.wait_shown("the running measurement", running)

        with open(unplug, "w") as f:
            f.write("unplugged\n")
        lost = layout.find(2, "Verbindung zum Empfänger verloren.")
        win.wait_shown("the lost connection in red", lost, colour=(255, 110, 100))
        note("connection lost")
        os.remove(unplug)
        win.click(start)
        win.wait_shown("the measurement after replugging", running)

        # The map has shown tiles; without the server it zooms to tiles it
        # cannot get and still draws the marker, arrows and badge over them.
        wait_for("tile requests", lambda: os.path.getsize(os.path.join(work, "tiles.log")) > 0)
        tiles.stop()
        note("tile server stopped")
        map_centre = {"x0": 700, "x1": 700, "y0": 380, "y1": 380}
        map_area = {"x0": 620, "x1": 780, "y0": 300, "y1": 460}
        before = win.grab_area(map_area)
        for _ in range(3):
            win.click(map_centre, button=4)
        win.wait_changed("the map zoomed in", map_area, before)
        for text in ("IOR  162° SSO", "AOR-E  249° WSW", "Höhenwinkel · IOR"):
            grab = win.wait_shown("the map's overlays without a tile server", layout.find(1, text))
        grab.save_png(os.path.join(work, "faults-no-tiles.png"))
        win.wait_shown("the measurement without a tile server", running)

        # The bias-tee switched on while measuring is switched off again when
        # the window closes with the receiver still running.
        log = env["FAKE_RTLSDR_LOG"]
        win.click(layout.find(1, "Bias-T"))
        wait_for("the bias-tee on", lambda: "set_bias_tee 1" in calls(log))
        win.close()
        note("closed")
    finally:
        win.kill()
    tail = calls(log)[calls(log).index("set_bias_tee 1"):]
    if "set_bias_tee 0" not in tail or tail[-1] != "close 0":
        raise Failure("closing while measuring left the stick with the bias-tee on or open: %s" % tail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--drivers", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder and its pictures")
    parser.add_argument("--in-xvfb", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    global FIXTURES
    FIXTURES = args.fixtures
    # Always a virtual X server of its own, never the desktop the tests run on.
    if not args.in_xvfb:
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv,
                               "--in-xvfb"])

    work = tempfile.mkdtemp(prefix="orbivane-journey-")
    # Two servers, so that the tiles can stop while place lookups go on.
    geocoder = Fixture(os.path.join(work, "geocoder.log"))
    tiles = Fixture(os.path.join(work, "tiles.log"))
    ok = False
    try:
        base = {k: v for k, v in os.environ.items() if not k.startswith(("FAKE_", "ORBIVANE_", "LC_", "XDG_"))}
        base.update({
            "LANG": "C.UTF-8", "LD_LIBRARY_PATH": args.drivers, "WAVETRAWL_NO_SDRPLAY_PROBE": "1",
            "ORBIVANE_GEOCODER_URL": geocoder.url, "ORBIVANE_TILE_URL": tiles.url,
            "XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "SDL_AUDIODRIVER": "dummy", "FAKE_RTLSDR_STICKS": STICK,
            "FAKE_RTLSDR_LOG": os.path.join(work, "rtlsdr.log"),
            "FAKE_RTLSDR_UNPLUG_FILE": os.path.join(work, "unplugged")})
        probe = dict(base, XDG_CONFIG_HOME=os.path.join(work, "probe-config"),
                     XDG_CACHE_HOME=os.path.join(work, "probe-cache"),
                     ORBIVANE_TILE_URL="http://127.0.0.1:9",
                     FAKE_RTLSDR_LOG=os.path.join(work, "probe-rtlsdr.log"),
                     FAKE_RTLSDR_UNPLUG_FILE=os.path.join(work, "probe-unplugged"))
        first_start(args, work, base, probe)
        # The second run begins where the first ended; so does its probe.
        shutil.copytree(os.path.join(work, "config"), os.path.join(work, "probe-config"), dirs_exist_ok=True)
        no_sound = {"SDL_AUDIODRIVER": "no-such-driver"}
        faults(args, work, dict(base, **no_sound), dict(probe, **no_sound), tiles)
        ok = True
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
    finally:
        geocoder.stop()
        tiles.stop()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder: " + work, file=sys.stderr)
    return 0 if ok else 1


FIXTURES = ""

if __name__ == "__main__":
    sys.exit(main())

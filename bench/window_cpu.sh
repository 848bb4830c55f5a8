#!/usr/bin/env bash
# What the window costs the machine it runs on: the whole process under a
# virtual X server with software OpenGL (Mesa's llvmpipe), as a laptop
# without a GPU or a small board at the antenna would run it. Four states,
# BENCH_SECONDS (15) each:
#
#   demo with a location   orbivane --demo --loc 53.55,9.99
#   idle with a location   orbivane --loc 53.55,9.99 (no receiver, no tiles)
#   map, 20 cached tiles   idle at 1280x1080, the map's tiles in the cache
#   demo, window hidden    the demo with its window unmapped as soon as it shows
#
# For each: frames per second as the program counts them itself
# (ORBIVANE_FRAME_COUNT=1), CPU seconds (user + system, all threads) and the
# peak resident memory from /usr/bin/time -v; and where a frame's time went on
# average (the toolkit's vertices, handing them to OpenGL, the buffer swap,
# where llvmpipe does most of its rasterising), when the program reports it.
#
#   bench/window_cpu.sh [PROGRAM]      (default build/orbivane)
#
# Needs xvfb-run, xdotool, python3 and /usr/bin/time (scripts/setup installs
# them). Nothing leaves the machine: the tiles come from a loopback fixture
# server, the geocoder points at a closed loopback port. CPU figures depend on
# what else the machine is doing; compare runs made back to back.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$root/build/orbivane}")
seconds=${BENCH_SECONDS:-15}
screen='-screen 0 1920x1200x24'

[ -x "$program" ] || { echo "no program at $program; run 'make build' first" >&2; exit 1; }

# One virtual X server for the whole run.
if [ -z "${WINDOW_CPU_INNER:-}" ]; then
  WINDOW_CPU_INNER=1 exec xvfb-run -a -s "$screen" bash "${BASH_SOURCE[0]}" "$program"
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe SDL_AUDIODRIVER=dummy
export ORBIVANE_GEOCODER_URL=http://127.0.0.1:9 ORBIVANE_FRAME_COUNT=1

# Runs the program for $seconds with a folder of its own ($1, which may hold
# a tile cache already) and the given switches, in the background; its
# /usr/bin/time report goes to $1/time.txt, its standard error to $1/err.txt.
start() {
  local dir=$1
  shift
  mkdir -p "$dir/config" "$dir/cache"
  XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    /usr/bin/time -v -o "$dir/time.txt" timeout -s TERM "$seconds" "$program" "$@" 2>"$dir/err.txt" &
  run_pid=$!
}

# Prints one line of the table for the run in folder $2.
report() {
  local name=$1 dir=$2
  local fps cpu peak phases
  fps=$(sed -n 's/^frames: .*(\([0-9.]*\) per second)$/\1/p' "$dir/err.txt" | tail -n 1)
  phases=$(sed -n 's/^per frame: \([0-9.]*\) ms building, \([0-9.]*\) ms drawing, \([0-9.]*\) ms swapping$/\1 \2 \3/p' \
    "$dir/err.txt" | tail -n 1)
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.1f", u + s}' "$dir/time.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$dir/time.txt")
  printf '%-24s %9s %8s %10.0f %10s   %s\n' "$name" "${fps:-?}" "$cpu" \
    "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN {print 100 * c / s}')" "$peak" "${phases:-(not counted)}"
  if [ -z "$fps" ]; then
    echo "  the program reported no frames; the end of its standard error:"
    tail -n 5 "$dir/err.txt" | sed 's/^/    /'
  fi
}

# The program's window once it is on screen (one program runs at a time).
shown_window() {
  local deadline=$((SECONDS + 60)) id=""
  while [ -z "$id" ] && [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name '^Orbivane$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] || sleep 0.1
  done
  echo "$id"
}

# The tile cache for the map: one run against the fixture server at the
# map's size, until its 20 tiles are on disk.
fill_tiles() {
  local dir=$1
  mkdir -p "$dir/config" "$dir/cache"
  coproc SERVER { exec python3 "$root/tests/support/fixture_server.py" --log "$work/tiles.log" --forever; }
  server_pid=$SERVER_PID
  local port
  read -r port <&"${SERVER[0]}"
  XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" ORBIVANE_TILE_URL="http://127.0.0.1:$port" \
    ORBIVANE_FRAME_COUNT= "$program" --loc 53.55,9.99 --size 1280x1080 2>/dev/null &
  local fill_pid=$! deadline=$((SECONDS + 120))
  while [ "$(find "$dir/cache" -name '*.png' | wc -l)" -lt 20 ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  kill -TERM "$fill_pid"
  wait "$fill_pid" || true
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

echo "Orbivane window under Xvfb + llvmpipe, ${seconds} s per state, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %9s %8s %10s %10s   %s\n' state frames/s "CPU s" "% of core" "peak MiB" \
  "ms per frame: build draw swap"

export ORBIVANE_TILE_URL=http://127.0.0.1:9

start "$work/demo" --demo --loc 53.55,9.99
wait "$run_pid" || true
report "demo with a location" "$work/demo"

start "$work/idle" --loc 53.55,9.99
wait "$run_pid" || true
report "idle with a location" "$work/idle"

fill_tiles "$work/map"
tiles=$(find "$work/map/cache" -name '*.png' | wc -l)
start "$work/map" --loc 53.55,9.99 --size 1280x1080
wait "$run_pid" || true
report "map, $tiles cached tiles" "$work/map"

# Under Xvfb there is no window manager to minimise a window; unmapping it
# is what minimising does to the program (SDL reports it hidden). The
# frames counted include the few drawn before it was hidden.
start "$work/hidden" --demo --loc 53.55,9.99
window=$(shown_window)
[ -n "$window" ] && xdotool windowunmap --sync "$window"
wait "$run_pid" || true
report "demo, window hidden" "$work/hidden"

#!/usr/bin/env bash
# Runs every fuzz target built in a build folder.
#
#   fuzz/run.sh <build folder> <seconds per target>
#       explores for that long from a fresh copy of the seed corpus in the
#       build folder, so the corpora in the source tree only change by hand.
#       A target that finds anything leaves the input in
#       <build>/fuzz-runs/<name>/ and the run fails.
#   fuzz/run.sh <build folder> replay
#       runs each input of tests/corpus/<name> (the seeds and the inputs of
#       past findings kept there) once, in name order: the same inputs and
#       the same verdict on every run.
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target, or replay}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

failed=()
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  work="$build/fuzz-runs/$name"
  rm -rf "$work"
  mkdir -p "$work"
  seeds="$source_dir/tests/corpus/$name"
  limits=(-timeout=30 -rss_limit_mb=2048 -artifact_prefix="$work/")
  if [ "$seconds" = replay ]; then
    inputs=()
    if [ -d "$seeds" ]; then
      while IFS= read -r -d '' f; do inputs+=("$f"); done \
        < <(find "$seeds" -maxdepth 1 -type f -print0 | LC_ALL=C sort -z)
    fi
    echo "== $name: ${#inputs[@]} inputs"
    if [ ${#inputs[@]} -eq 0 ]; then
      echo "no inputs in $seeds"
      failed+=("$name")
    elif ! "$target" "${limits[@]}" "${inputs[@]}" >"$work/log" 2>&1; then
      tail -n 60 "$work/log"
      failed+=("$name")
    fi
    continue
  fi
  mkdir -p "$work/corpus"
  [ -d "$seeds" ] && cp "$seeds"/* "$work/corpus/" 2>/dev/null
  dict=()
  [ -f "$source_dir/fuzz/$name.dict" ] && dict=("-dict=$source_dir/fuzz/$name.dict")
  echo "== $name: ${seconds} s"
  if ! "$target" "$work/corpus" "${dict[@]}" -max_total_time="$seconds" "${limits[@]}" \
       -max_len=65536 -print_final_stats=1 >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    failed+=("$name")
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ +DONE' "$work/log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi

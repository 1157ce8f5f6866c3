#!/usr/bin/env bash
# Peak memory of importing the benchmarks' large 3DS scene into a one-body
# document, beside the size of the geometry it stores; and the time of
# assimp's reading of the same file beside ours.
#   bench/import_memory.sh [BUILD_DIR]   (default: build-cli-rel, else build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$root/build-cli-rel"
  [ -x "$build/bin/vantrel" ] || build="$root/build"
fi
vantrel="$build/bin/vantrel"
[ -x "$vantrel" ] || { echo "import_memory: no $vantrel; build the vantrel-cli target first" >&2; exit 2; }

work="$(mktemp -d)"
out="$(mktemp -d /dev/shm/vantrel-import-memory.XXXXXX)"
trap 'rm -rf "$work" "$out"' EXIT
scene="$work/large.3ds"
python3 "$root/bench/make_large_3ds.py" "$scene"

# Prints the peak resident set of a command (in KiB) and its wall time.
measure() {
  local report="$work/time.txt"
  /usr/bin/time -v -o "$report" "$@" >/dev/null
  local peak wall
  peak="$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$report")"
  wall="$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report")"
  echo "$peak $wall"
}

read -r peak wall < <(measure "$vantrel" import "$scene" -o "$out/large.m3d")
geometry="$("$vantrel" info "$out/large.m3d" | sed -n 's/^geometry: .*, \([0-9]*\) bytes$/\1/p')"
file_bytes="$(stat -c %s "$scene")"
saved_bytes="$(stat -c %s "$out/large.m3d")"
peak_bytes=$((peak * 1024))

echo "scene:            $scene, $file_bytes bytes"
echo "saved document:   $saved_bytes bytes"
echo "stored geometry:  $geometry bytes"
echo "peak RSS:         $peak_bytes bytes ($(awk -v p="$peak_bytes" -v g="$geometry" 'BEGIN { printf "%.2f", p / g }') x the stored geometry; target within 4 x)"
echo "vantrel import:   $wall (wall clock, m:ss)"
read -r _ composite_wall < <(measure "$vantrel" import "$scene" -o "$out/large.m4d")
echo "  as composite:   $composite_wall"

if command -v assimp >/dev/null; then
  read -r assimp_peak assimp_wall < <(measure assimp info "$scene")
  echo "assimp info:      $assimp_wall, peak RSS $((assimp_peak * 1024)) bytes"
else
  echo "assimp info:      assimp not installed (package assimp-utils)"
fi

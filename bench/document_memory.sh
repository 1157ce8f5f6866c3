#!/usr/bin/env bash
# Peak memory, time and system calls of the command on large documents,
# each beside its peer, in one run on one machine (a Release build):
#   texture add of a 4096 x 4096 JPEG and of an 8192 x 8192 BMP
#   info and xml export of a document holding the 192 MiB texture
#   ls of a compound file with 1,000,000 entries
#   cat of the 192 MiB stream into a pipe, beside gsf cat
#   set (a re-save) of a document with 1,000 textures, beside libgsf's
#     read-everything-and-rewrite, with the read and write calls of each
#   bench/document_memory.sh [BUILD_DIR]   (default: build-mem-rel, else build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-mem-rel}" && pwd)"
[ -x "$build/bin/vantrel" ] || build="$root/build"
vantrel="$build/bin/vantrel"
[ -x "$vantrel" ] || { echo "document_memory: no $vantrel" >&2; exit 2; }
for tool in convert djpeg gsf strace python3; do
  command -v "$tool" >/dev/null || { echo "document_memory: $tool is needed" >&2; exit 2; }
done

work="$(mktemp -d /dev/shm/vantrel-document-memory.XXXXXX)"  # a tmpfs, as the figures assume
trap 'rm -rf "$work"' EXIT
cd "$work"

# "peak_kib seconds" of a command, its output thrown away; the seconds to
# the millisecond (the time tool's own are to the hundredth).
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o time.txt "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(cat time.txt) $(python3 -c "print(f'{($end - $start) / 1e9:.3f}')")"
}
# The least seconds of five runs of a command, each after `prepare` (a
# command that restores its input).
best_time() {
  local prepare="$1" best="" took
  shift
  for _ in 1 2 3 4 5; do
    $prepare
    read -r _ took < <(measure "$@")
    best=$(python3 -c "print(min(float('$took'), float('${best:-1e9}')))")
  done
  echo "$best"
}
nothing() { :; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
row() { printf '%-44s %14s %14s %8s   %s\n' "$@"; }

python3 - <<'PY'
import struct
def bmp(path, w, h, seed):
    header = b"BM" + struct.pack("<IHHI", 54 + w * h * 3, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, w * h * 3, 2835, 2835, 0, 0)
    line = bytes((x * 7 + (x >> 5) + seed) & 255 for x in range(w * 3 + 48))
    with open(path, "wb") as f:
        f.write(header)
        for y in range(h):
            f.write(line[y % 16 * 3:y % 16 * 3 + w * 3])
bmp("big.bmp", 8192, 8192, 1)
bmp("small.bmp", 64, 64, 2)
PY
convert -size 4096x4096 gradient:red-blue -quality 90 big.jpg
"$vantrel" import "$root/examples/table.3ds" -o base.m3d >/dev/null

row "figure" "ours" "peer" "ratio" "target"
decoded_jpeg=$((4096 * 4096 * 4)); decoded_bmp=$((8192 * 8192 * 4))

cp base.m3d jpeg.m3d
read -r peak _ < <(measure "$vantrel" texture add jpeg.m3d big.jpg)
read -r djpeg_peak _ < <(measure djpeg -outfile /dev/null big.jpg)
row "texture add JPEG 4096: peak / decoded" "$((peak / 1024)) MiB" "$((decoded_jpeg >> 20)) MiB" "$(ratio "$peak * 1024" $decoded_jpeg)" "<= 1.3 (djpeg: $((djpeg_peak / 1024)) MiB)"

cp base.m3d bmp.m3d
read -r peak _ < <(measure "$vantrel" texture add bmp.m3d big.bmp)
fresh_bmp_document() { cp base.m3d bmp.m3d; }
seconds=$(best_time fresh_bmp_document "$vantrel" texture add bmp.m3d big.bmp)
convert_seconds=$(best_time nothing convert big.bmp -thumbnail 64x64 thumb.png)
row "texture add BMP 8192: peak / decoded" "$((peak / 1024)) MiB" "$((decoded_bmp >> 20)) MiB" "$(ratio "$peak * 1024" $decoded_bmp)" "<= 2"
row "texture add BMP 8192: time / convert" "${seconds} s" "${convert_seconds} s" "$(ratio "$seconds" "$convert_seconds")" "<= 1.5"

stream=$(stat -c %s big.bmp)
for command in info "xml export"; do
  read -r peak _ < <(measure $vantrel $command bmp.m3d)
  bound=$(python3 -c "print(int(1.1 * $stream + 8e6))")
  row "$command, 192 MiB stream: peak / bound" "$((peak / 1024)) MiB" "$((bound >> 20)) MiB" "$(ratio "$peak * 1024" "$bound")" "<= 1 (1.1 x stream + 8 MB)"
done

python3 "$root/bench/make_wide_cfb.py" wide.cfb 1000000
directory=$((1000001 * 128))
read -r peak _ < <(measure "$vantrel" ls wide.cfb)
row "ls, 1,000,000 entries: peak / directory" "$((peak / 1024)) MiB" "$((directory >> 20)) MiB" "$(ratio "$peak * 1024" $directory)" "<= 1.5"

# The best of five runs into a pipe that a reader drains.
pipe_time() { python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(5):
    start = time.perf_counter()
    producer = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE)
    while producer.stdout.read(65536):
        pass
    producer.wait()
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"{best:.3f}")
PY
}
ours=$(pipe_time "$vantrel" cat bmp.m3d /TextureMan/Texture1/Bitmap)
peer=$(pipe_time gsf cat bmp.m3d TextureMan/Texture1/Bitmap)
row "cat 192 MiB to a pipe: time / gsf cat" "$ours s" "$peer s" "$(ratio "$ours" "$peer")" "<= 1"

cp base.m3d many.m3d
for _ in $(seq 1000); do "$vantrel" texture add many.m3d small.bmp >/dev/null; done
# The best of five re-saves, each of a fresh copy.
fresh_many_document() { cp many.m3d resave.m3d; }
ours=$(best_time fresh_many_document "$vantrel" set resave.m3d Bench=1)
peer_tool="$build/bin/gsf-rewrite"
if [ -x "$peer_tool" ]; then
  peer=$(best_time fresh_many_document "$peer_tool" many.m3d rewritten.m3d)
  row "set, 1,000 textures ($(( $(stat -c %s many.m3d) >> 20 )) MiB): time / gsf" "$ours s" "$peer s" "$(ratio "$ours" "$peer")" "<= 1"
fi
calls() {
  strace -c -f -o calls.txt "$@" >/dev/null 2>&1
  awk '$NF ~ /^(pread64|pwrite64|read|write|pwritev|writev|preadv)$/ {n += $4} END {print n}' calls.txt
}
cp many.m3d resave.m3d
ours_calls=$(calls "$vantrel" set resave.m3d Bench=2)
peer_calls=$( [ -x "$peer_tool" ] && calls "$peer_tool" many.m3d rewritten.m3d || echo "-")
row "set, 1,000 textures: read and write calls" "$ours_calls" "$peer_calls" "-" "a few thousand"

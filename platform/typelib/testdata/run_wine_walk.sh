#!/bin/sh
# Walks a type library with Wine's oleaut32 (not run in CI): builds
# walk_typelib.c with mingw and runs it under wine on each file given, by
# default our VantrelLib.tlb and the widl-made fixture, then shows where the
# two walks differ. Needs the Debian packages wine, wine64 and mingw-w64.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build}
out=${OUT:-/tmp/walk_typelib}
mkdir -p "$out"
x86_64-w64-mingw32-gcc -municode -O1 -o "$out/walk_typelib.exe" "$here/walk_typelib.c" -loleaut32 -lole32
cp "$build/generated/VantrelLib.tlb" "$out/ours.tlb"
cp "$here/VantrelLib.widl.tlb" "$out/widl.tlb"
cd "$out"
WINEDEBUG=-all wine walk_typelib.exe ours.tlb | tr -d '\r' > ours.txt
WINEDEBUG=-all wine walk_typelib.exe widl.tlb | tr -d '\r' > widl.txt
cat ours.txt
echo "--- differences (ours vs widl):"
diff ours.txt widl.txt || true

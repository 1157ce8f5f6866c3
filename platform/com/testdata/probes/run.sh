#!/bin/sh
# Builds the probes and runs them under wine, writing the tables the tests
# read: platform/com/testdata/conversions_probed.tsv from change_type_inputs.tsv
# and platform/com/testdata/number_text_probed.tsv (printf and wcstod).
# Needs x86_64-w64-mingw32-gcc and wine; not part of the build or of CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
x86_64-w64-mingw32-gcc -O1 -o "$work/change_type_probe.exe" "$here/change_type_probe.c" -loleaut32
{
  echo "# VariantChangeTypeEx(out, in, LCID 0x0409, flags 0, TO) as Wine 8.0's oleaut32 answers it, written by"
  echo "# probes/run.sh. Columns as in conversions.tsv; that table wins where the two overlap."
  wine "$work/change_type_probe.exe" < "$here/change_type_inputs.tsv" | tr -d '\r'
} > "$root/platform/com/testdata/conversions_probed.tsv"
# The platform's answers that the library does not follow (see README).
wine "$work/change_type_probe.exe" < "$here/change_type_differences.tsv" | tr -d '\r'
if [ -f "$here/number_text_probe.c" ]; then
  x86_64-w64-mingw32-gcc -O1 -o "$work/number_text_probe.exe" "$here/number_text_probe.c"
  {
    echo "# msvcrt's printf and wcstod as Wine 8.0 answers them, written by"
    echo "# platform/com/testdata/probes/run.sh."
    wine "$work/number_text_probe.exe" | tr -d '\r'
  } > "$root/platform/com/testdata/number_text_probed.tsv"
fi

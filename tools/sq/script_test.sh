#!/bin/sh
# Every program of script_test/, compiled at build time by `sq -c`, runs and prints exactly its
# NAME.out. Usage: script_test.sh PATH_TO_SQ COMPILED_DIR SOURCE_DIR
set -u
SQ="$1"
BIN="$2"
SRC="$3"
T=$(mktemp -d "${TMPDIR:-/tmp}/sq_scripts.XXXXXX")
trap 'rm -rf "$T"' EXIT
fails=0
count=0
for nut in "$SRC"/*.nut; do
  name=$(basename "$nut" .nut)
  count=$((count + 1))
  if [ ! -f "$BIN/$name.cnut" ]; then
    echo "FAIL: $name: $BIN/$name.cnut was not compiled" >&2
    fails=$((fails + 1))
    continue
  fi
  "$SQ" "$BIN/$name.cnut" >"$T/out" 2>"$T/err"
  rc=$?
  if [ $rc -ne 0 ] || ! cmp -s "$T/out" "$SRC/$name.out"; then
    echo "FAIL: $name (exit $rc)" >&2
    diff "$SRC/$name.out" "$T/out" >&2
    cat "$T/err" >&2
    fails=$((fails + 1))
  fi
done
[ "$count" -gt 0 ] || { echo "FAIL: no programs in $SRC" >&2; exit 1; }
[ "$fails" -eq 0 ] && echo "script_test: $count programs passed"
exit "$fails"

#!/bin/sh
# veltool from the command line: dmf pack/list/extract round trip, refusals, damaged containers,
# scramble, help. Usage: veltool_test.sh PATH_TO_VELTOOL
set -u
VT="$1"
T=$(mktemp -d "${TMPDIR:-/tmp}/veltool_test.XXXXXX")
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# expect_error STATUS_WANTED TEXT_IN_STDERR COMMAND...: a clean refusal, not a crash.
expect_error() {
  want="$1"; text="$2"; shift 2
  "$@" >"$T/out" 2>"$T/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "$* exited $got, wanted $want: $(cat "$T/err")"
  grep -q -- "$text" "$T/err" || fail "$*: stderr lacks '$text': $(cat "$T/err")"
}

# ---- round trip --------------------------------------------------------------------------------
mkdir -p "$T/src/sub/deeper" "$T/src/$(printf '\350\241\250\347\244\272')"
printf 'hello\n' >"$T/src/a.txt"
printf '' >"$T/src/empty"
awk 'BEGIN { for (i = 0; i < 70000; i++) printf "%c", (i * 7) % 256 }' >"$T/src/sub/Bin.DAT"
printf 'x' >"$T/src/sub/deeper/Z"
printf 'data' >"$T/src/$(printf '\350\241\250\347\244\272')/$(printf '\343\203\206\343\202\271\343\203\210').bin"

"$VT" dmf pack "$T/c.dmf" "$T/src" || fail "pack exited $?"
"$VT" dmf list "$T/c.dmf" >"$T/list" || fail "list exited $?"
[ "$(wc -l <"$T/list")" -eq 5 ] || fail "list has $(wc -l <"$T/list") lines, wanted 5"
grep -q "$(printf 'a.txt\t')" "$T/list" || fail "list lacks a.txt with a tab"
# Names are in byte order of their code page 932 form; a.txt's data follows the table.
first=$(head -n 1 "$T/list" | cut -f 1)
[ "$first" = "a.txt" ] || fail "first entry is '$first', wanted a.txt"
size=$(grep "^a.txt" "$T/list" | cut -f 3)
[ "$size" = "6" ] || fail "a.txt size $size, wanted 6"
# The table: 8 header bytes, then 12 bytes and the name for each entry (the last name is 15 bytes
# in code page 932); the data follows in table order.
[ "$(sed -n 1p "$T/list" | cut -f 2)" = "116" ] || fail "a.txt offset $(sed -n 1p "$T/list" | cut -f 2), wanted 116"
[ "$(sed -n 2p "$T/list")" = "$(printf 'empty\t122\t0')" ] || fail "second line '$(sed -n 2p "$T/list")'"
[ "$(sed -n 3p "$T/list")" = "$(printf 'sub/Bin.DAT\t122\t70000')" ] || fail "third line '$(sed -n 3p "$T/list")'"
last=$(tail -n 1 "$T/list" | cut -f 1)
[ "$last" = "$(printf '\350\241\250\347\244\272/\343\203\206\343\202\271\343\203\210').bin" ] || fail "last entry is '$last'"
"$VT" dmf extract "$T/c.dmf" "$T/back" || fail "extract exited $?"
diff -r "$T/src" "$T/back" >/dev/null || fail "extracted folder differs from the packed one"
cmp -s "$T/src/sub/Bin.DAT" "$T/back/sub/Bin.DAT" || fail "binary entry differs"

# ---- refusals ----------------------------------------------------------------------------------
mkdir -p "$T/twins"
printf '1' >"$T/twins/Tex.PNG"
printf '2' >"$T/twins/tex.png"
expect_error 1 "differ only in case" "$VT" dmf pack "$T/twins.dmf" "$T/twins"
mkdir -p "$T/wide"
printf '1' >"$T/wide/$(printf '\360\237\230\200')"
expect_error 1 "no code page 932 form" "$VT" dmf pack "$T/wide.dmf" "$T/wide"
expect_error 1 "is not a folder" "$VT" dmf pack "$T/x.dmf" "$T/none"
expect_error 1 "cannot open" "$VT" dmf list "$T/none.dmf"

# ---- damaged containers ------------------------------------------------------------------------
total=$(wc -c <"$T/c.dmf")
for cut in 0 3 7 8 11 12 20 40 60 100 $((total - 1)); do
  head -c "$cut" "$T/c.dmf" >"$T/cut.dmf"
  expect_error 1 "not a valid DMF container" "$VT" dmf list "$T/cut.dmf"
  expect_error 1 "not a valid DMF container" "$VT" dmf extract "$T/cut.dmf" "$T/cutout"
done
printf 'XMF \001\000\000\000' >"$T/magic.dmf"
expect_error 1 "no DMF magic" "$VT" dmf list "$T/magic.dmf"
# One entry, name "a", offset 21, size 0xFFFFFFF0.
printf 'DMF \001\000\000\000\001\000\000\000a\025\000\000\000\360\377\377\377' >"$T/huge.dmf"
expect_error 1 "lies outside the file" "$VT" dmf list "$T/huge.dmf"
# Name length 0xFFFFFFFF.
printf 'DMF \001\000\000\000\377\377\377\377' >"$T/long.dmf"
expect_error 1 "at most 263" "$VT" dmf list "$T/long.dmf"
# An entry that would land outside the target folder.
printf 'DMF \001\000\000\000\004\000\000\000../x\030\000\000\000\000\000\000\000' >"$T/escape.dmf"
expect_error 1 "not a relative file path" "$VT" dmf extract "$T/escape.dmf" "$T/escape"
[ ! -e "$T/x" ] || fail "extract wrote outside its folder"

# ---- scramble ----------------------------------------------------------------------------------
head -c 300 /dev/zero >"$T/zeros"
"$VT" scramble "$T/zeros" "$T/zeros.x" || fail "scramble exited $?"
b255=$(od -An -tu1 -j255 -N1 "$T/zeros.x" | tr -d ' ')
b256=$(od -An -tu1 -j256 -N1 "$T/zeros.x" | tr -d ' ')
b7=$(od -An -tu1 -j7 -N1 "$T/zeros.x" | tr -d ' ')
[ "$b255" = "255" ] && [ "$b256" = "0" ] && [ "$b7" = "7" ] || fail "scrambled zeros are $b7 $b255 $b256, wanted 7 255 0"
"$VT" scramble "$T/zeros.x" "$T/zeros.back" || fail "scramble back exited $?"
cmp -s "$T/zeros" "$T/zeros.back" || fail "scramble twice is not the original"
"$VT" scramble "$T/src/sub/Bin.DAT" "$T/bin.x" && "$VT" scramble "$T/bin.x" "$T/bin.back" &&
  cmp -s "$T/src/sub/Bin.DAT" "$T/bin.back" || fail "scramble round trip of a 70000-byte file"
expect_error 1 "cannot open" "$VT" scramble "$T/none" "$T/out.x"

# ---- help and usage ----------------------------------------------------------------------------
"$VT" --help | grep -q "dmf pack" || fail "veltool --help lists no dmf pack"
"$VT" dmf pack --help | grep -q "code page 932" || fail "dmf pack --help"
"$VT" scramble --help | grep -q "XOR" || fail "scramble --help"
"$VT" dmf --help | grep -q "dmf extract" || fail "dmf --help"
expect_error 2 "unknown command" "$VT" nothing
expect_error 2 "unknown command" "$VT" dmf nothing
expect_error 1 "expected FILE" "$VT" dmf list

if [ "$fails" -ne 0 ]; then
  echo "$fails failure(s)" >&2
  exit 1
fi
echo "veltool: all checks passed"

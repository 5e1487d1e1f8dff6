#!/bin/sh
# sq from the command line: running source and compiled scripts, compiling, script arguments,
# UTF-8 text, errors with their call stack, help. Usage: sq_test.sh PATH_TO_SQ
set -u
SQ="$1"
T=$(mktemp -d "${TMPDIR:-/tmp}/sq_test.XXXXXX")
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

printf 'local s = "h\303\251llo";\nprint(s + " " + s.len() + "\\n");\nfunction f(x) { return x * 2; }\nprint(f(21) + "\\n");\n' >"$T/ok.nut"
"$SQ" "$T/ok.nut" >"$T/out" 2>"$T/err" || fail "running source exited $?: $(cat "$T/err")"
printf 'h\303\251llo 5\n42\n' >"$T/want"
cmp -s "$T/out" "$T/want" || fail "source output: $(cat "$T/out")"

"$SQ" -c -o "$T/ok.cnut" "$T/ok.nut" 2>"$T/err" || fail "compile exited $?: $(cat "$T/err")"
[ "$(od -An -tx1 -N2 "$T/ok.cnut" | tr -d ' ')" = "fafa" ] || fail "compiled file lacks the stream tag"
"$SQ" "$T/ok.cnut" >"$T/out2" 2>"$T/err" || fail "running compiled exited $?: $(cat "$T/err")"
cmp -s "$T/out2" "$T/want" || fail "compiled output: $(cat "$T/out2")"

printf '\357\273\277print("bom");\n' >"$T/bom.nut"
[ "$("$SQ" "$T/bom.nut" 2>&1)" = "bom" ] || fail "a UTF-8 byte-order mark is not skipped"

printf 'function inner() { local n = null; return n.field; }\nfunction outer() { return 1 + inner(); }\nouter();\n' >"$T/bad.nut"
"$SQ" "$T/bad.nut" >"$T/out" 2>"$T/err"
[ $? -eq 1 ] || fail "runtime error did not exit 1"
grep -q "the index 'field' does not exist" "$T/err" || fail "runtime error text missing: $(cat "$T/err")"
grep -q "inner() bad.nut line 1" "$T/err" || fail "call stack missing inner: $(cat "$T/err")"
grep -q "outer() bad.nut line 2" "$T/err" || fail "call stack missing outer: $(cat "$T/err")"

printf 'local x = ;\n' >"$T/syntax.nut"
"$SQ" "$T/syntax.nut" >"$T/out" 2>"$T/err"
[ $? -eq 1 ] || fail "compile error did not exit 1"
grep -q "syntax.nut:1:" "$T/err" || fail "compile error lacks its position: $(cat "$T/err")"
"$SQ" -c -o "$T/never.cnut" "$T/syntax.nut" 2>"$T/err"
[ $? -eq 1 ] || fail "sq -c on a bad source did not exit 1"
[ ! -e "$T/never.cnut" ] || fail "sq -c wrote output for a bad source"

printf '\372\372garbage' >"$T/junk.cnut"
"$SQ" "$T/junk.cnut" >"$T/out" 2>"$T/err"
[ $? -eq 1 ] || fail "a damaged closure did not exit 1"
grep -q "invalid or corrupted closure stream\|io error" "$T/err" || fail "damaged closure error: $(cat "$T/err")"

# The arguments after the file name reach the script as strings in the root table's ARGS, from
# source and from a closure compiled by sq -c; options come before the file name only.
printf 'print(typeof ARGS + " " + ARGS.len());\nforeach (i, a in ARGS) print(" " + i + "=" + a + ":" + typeof a);\nprint("\\n");\n' >"$T/args.nut"
"$SQ" -c -o "$T/args.cnut" "$T/args.nut" 2>"$T/err" || fail "compiling args.nut exited $?: $(cat "$T/err")"
he=$(printf 'h\303\251 s')
for f in args.nut args.cnut; do
  [ "$("$SQ" "$T/$f" 2>&1)" = "array 0" ] || fail "$f without arguments: $("$SQ" "$T/$f" 2>&1)"
  [ "$("$SQ" "$T/$f" x y 2>&1)" = "array 2 0=x:string 1=y:string" ] || fail "$f x y: $("$SQ" "$T/$f" x y 2>&1)"
  [ "$("$SQ" "$T/$f" -c 7 "$he" 2>&1)" = "array 3 0=-c:string 1=7:string 2=$he:string" ] ||
    fail "$f -c 7 '$he': $("$SQ" "$T/$f" -c 7 "$he" 2>&1)"
done
"$SQ" -c -o "$T/extra.cnut" "$T/args.nut" stray >"$T/out" 2>&1
[ $? -eq 1 ] || fail "sq -c with an argument after the file did not exit 1"
[ ! -e "$T/extra.cnut" ] || fail "sq -c with an argument after the file wrote output"
"$SQ" -x "$T/args.nut" >"$T/out" 2>&1
[ $? -eq 1 ] || fail "an unknown option did not exit 1"

# A constant of a source run is declared on the running machine, so compilestring sees it; one
# compiled by sq -c was declared on the compiling machine only.
printf 'const LIMIT = 5;\ntry { print("" + compilestring("return LIMIT;")()); } catch (e) { print(e); }\n' >"$T/const.nut"
"$SQ" -c -o "$T/const.cnut" "$T/const.nut" 2>"$T/err" || fail "compiling const.nut exited $?: $(cat "$T/err")"
[ "$("$SQ" "$T/const.nut" 2>&1)" = "5" ] || fail "constant of a source run: $("$SQ" "$T/const.nut" 2>&1)"
[ "$("$SQ" "$T/const.cnut" 2>&1)" = "the index 'LIMIT' does not exist" ] ||
  fail "constant of a compiled run: $("$SQ" "$T/const.cnut" 2>&1)"

"$SQ" "$T/missing.nut" >"$T/out" 2>"$T/err"
[ $? -eq 1 ] || fail "a missing file did not exit 1"
"$SQ" --help >"$T/out" 2>&1 || fail "--help exited $?"
grep -q "usage: sq" "$T/out" || fail "--help text"

[ "$fails" -eq 0 ] && echo "sq_test: all passed"
exit "$fails"

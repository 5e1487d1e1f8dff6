#!/bin/sh
# The executable headless on copies of the data folder, closed after a few frames: exit status,
# the log's lines in order, standard error, "prm" loaded and saved back byte for byte, and the
# start-up failures that must end with status 1 and leave "prm" alone.
# Usage: veltrana_startup_test.sh PATH_TO_VELTRANA DATA_DIR WORK_DIR
set -u
EXE="$1"
DATA="$2"
WORK="$3"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
nodisplay="veltrana: no display found; the configuration dialog runs unshown, the previous choices or the defaults are written to the ini file and logged, and the program ends"
nosystem='Message: [_loadResource] resource "system.dat" is not exist.'

# A test-written "prm": 3 integers (1, -1, 7) and 2 strings ("" and "abc"), 34 bytes.
write_prm() {
  printf '\000\000\000\003\000\000\000\001\377\377\377\377\000\000\000\007\000\000\000\002\000\000\000\000\000\000\000\003\000a\000b\000c' >"$1"
}

# setup NAME: a folder with bin/veltrana, data/ (a copy of the data folder) and its own homes.
setup() {
  T="$WORK/$1"
  rm -rf "$T"
  mkdir -p "$T/bin" "$T/run" "$T/home/data/Veltrana" "$T/home/config"
  # A hard link, not a copy: the executable is large, and its folder is what the run looks at.
  ln "$EXE" "$T/bin/veltrana" 2>/dev/null || cp "$EXE" "$T/bin/veltrana"
  cp -r "$DATA" "$T/data"
  # The start-up order is checked without the bundled title, whose script writes its settings.
  rm -rf "$T/data/start"
  PRM="$T/home/data/Veltrana/veltrana.prm"
  LOG="$T/home/data/Veltrana/veltrana.log"
  write_prm "$PRM"
  cp "$PRM" "$T/prm.before"
}

# launch [VAR=VALUE...]: runs the copy from another working directory; sets rc.
launch() {
  (cd "$T/run" &&
    env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      XDG_DATA_HOME="$T/home/data" XDG_CONFIG_HOME="$T/home/config" VEL_CLOSE_AFTER_FRAMES=3 "$@" \
      "$T/bin/veltrana" >"$T/out" 2>"$T/err")
  rc=$?
}

# A normal run: closed, status 1; 0 with VEL_CLOSE_STATUS=0; prm saved back unchanged.
setup normal
launch
[ $rc -eq 1 ] || fail "normal: exit status $rc, expected 1"
printf '%s\n%s\n' "$nodisplay" "$nosystem" >"$T/err.want"
cmp -s "$T/err" "$T/err.want" || fail "normal: standard error was: $(cat "$T/err")"
cmp -s "$PRM" "$T/prm.before" || fail "normal: prm changed: $(od -An -tx1 "$PRM")"
grep -o 'This is logger of netsync\|game version is "1"\|resource "res.dat" is not exist\|resource "resL.dat" is not exist\|load paramete file\|save parameter file' "$LOG" >"$T/order"
printf '%s\n' 'This is logger of netsync' 'game version is "1"' 'resource "res.dat" is not exist' \
  'resource "resL.dat" is not exist' 'load paramete file' 'save parameter file' >"$T/order.want"
cmp -s "$T/order" "$T/order.want" || fail "normal: log lines were: $(cat "$T/order")"
launch VEL_CLOSE_STATUS=0
[ $rc -eq 0 ] || fail "normal with VEL_CLOSE_STATUS=0: exit status $rc"

# Failures: status 1 even with VEL_CLOSE_STATUS=0, the message in the log and on standard error,
# "prm" unchanged.
check_failure() {  # NAME MESSAGE
  launch VEL_CLOSE_STATUS=0
  [ $rc -eq 1 ] || fail "$1: exit status $rc, expected 1"
  grep -qF "$2" "$T/err" || fail "$1: standard error lacks '$2': $(cat "$T/err")"
  grep -qF "$2" "$LOG" || fail "$1: the log lacks '$2'"
  cmp -s "$PRM" "$T/prm.before" || fail "$1: prm changed"
}

setup no-ver
rm "$T/data/ver"
# Without "ver" in ../data the executable's own folder is the data folder: the scripts are there too.
cp -r "$T/data/." "$T/bin/"
check_failure no-ver 'Error: [File::create] "ver"を開けません。'

setup short-ver
printf '\000\000\001' >"$T/data/ver"
check_failure short-ver 'Error: [File::readU32] ファイル操作でエラーが発生しました。'

setup layout-4
printf 'confSetInputType(4, "x");\n' >"$T/config.nut"
"$(dirname "$EXE")/sq" -c -o "$T/data/sys/config.cnut" "$T/config.nut" || fail "layout-4: compile"
check_failure layout-4 '[] Script Error: input layout out of range(4)'

setup cut-prm
head -c 30 "$T/prm.before" >"$PRM"
cp "$PRM" "$T/prm.before"
check_failure cut-prm 'Error: [File::readString] ファイル操作でエラーが発生しました。'

[ "$fails" -eq 0 ] && echo "veltrana_startup: all passed" && rm -rf "$WORK"
exit "$fails"

#!/bin/sh
# veltrana without a display (a close counts as success, as for make run): exit status 0, the configuration written, and on standard error
# exactly the one line saying so. Usage: veltrana_headless_test.sh PATH_TO_VELTRANA HOME_DIR
set -u
EXE="$1"
HOME_DIR="$2"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
want="veltrana: no display found; the configuration dialog runs unshown, the previous choices or the defaults are written to the ini file and logged, and the program ends
Message: [_loadResource] resource \"system.dat\" is not exist."

run() {  # run NAME [VAR=VALUE...]: a headless run with its own per-user folders
  name="$1"
  shift
  rm -rf "$HOME_DIR/$name"
  mkdir -p "$HOME_DIR/$name/run"
  (cd "$HOME_DIR/$name/run" &&
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER \
      XDG_DATA_HOME="$HOME_DIR/$name/data" XDG_CONFIG_HOME="$HOME_DIR/$name/config" VEL_CLOSE_STATUS=0 "$@" \
      "$EXE" >"$HOME_DIR/$name/out" 2>"$HOME_DIR/$name/err")
  rc=$?
  [ $rc -eq 0 ] || fail "$name: exit status $rc"
  [ "$(cat "$HOME_DIR/$name/err")" = "$want" ] || fail "$name: standard error was: $(cat "$HOME_DIR/$name/err")"
  [ -s "$HOME_DIR/$name/data/Veltrana/veltrana.ini" ] || fail "$name: no ini written"
}

run no-display
run dummy-driver SDL_VIDEODRIVER=dummy

[ "$fails" -eq 0 ] && echo "veltrana_headless: all passed"
exit "$fails"

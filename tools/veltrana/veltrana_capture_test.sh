#!/bin/sh
# The executable headless on a copy of the data folder and an ini fixing 640x480 windowed:
# VEL_CAPTURE saves the title's frames as numbered 640x480 bitmaps; VEL_INPUT_SCRIPT drives the
# title and the menu with keys and a pad (終了 ends with status 0 and "prm" saved; タイトルへ goes
# back to the title; a bad script line is refused before anything starts).
# Usage: veltrana_capture_test.sh PATH_TO_VELTRANA DATA_DIR WORK_DIR
set -u
EXE="$1"
DATA="$2"
T="$3"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

rm -rf "$T"
mkdir -p "$T/bin" "$T/run" "$T/cap" "$T/home/data/Veltrana" "$T/home/config"
ln "$EXE" "$T/bin/veltrana" 2>/dev/null || cp "$EXE" "$T/bin/veltrana"
cp -r "$DATA" "$T/data"
INI="$T/home/data/Veltrana/veltrana.ini"
# headless VAR=VALUE...: the executable from the run folder with no display, the test's home
# folders and the given settings.
headless() {
  (cd "$T/run" &&
    env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      XDG_DATA_HOME="$T/home/data" XDG_CONFIG_HOME="$T/home/config" "$@" "$T/bin/veltrana")
}
# A first run writes the default choices; the ini then asks for the 640x480 window.
headless VEL_CLOSE_AFTER_FRAMES=1 >/dev/null 2>&1
sed -i 's/^videoColor=.*/videoColor=2/; s/^videoWidth=.*/videoWidth=640/; s/^videoHeight=.*/videoHeight=480/' "$INI"
grep -q '^videoColor=2' "$INI" || fail "no ini written: $(cat "$INI")"

# Ten frames with a span of 2: frames 3, 6 and 9 of the title are saved as 0, 1 and 2.
headless VEL_CLOSE_AFTER_FRAMES=10 VEL_CLOSE_STATUS=0 VEL_CAPTURE="$T/cap,2" >"$T/out" 2>"$T/err"
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc: $(cat "$T/err")"
grep -q 'レンダリング結果' "$T/err" && fail "a capture was not saved: $(cat "$T/err")"
ls "$T/cap" >"$T/files"
printf '%s\n' 0_start_0.bmp 0_start_1.bmp 0_start_2.bmp >"$T/files.want"
cmp -s "$T/files" "$T/files.want" || fail "capture files were: $(cat "$T/files")"
for f in "$T"/cap/*.bmp; do
  # "BM", then width and height (32-bit little-endian at 18 and 22): 640 x 480.
  head="$(od -An -tx1 -j18 -N8 "$f" | tr -d ' \n')"
  [ "$(head -c 2 "$f")" = "BM" ] || fail "$f: not a bitmap"
  [ "$head" = "80020000e0010000" ] || fail "$f: size bytes $head, expected 640x480"
done

# play NAME SCRIPT_TEXT: a scripted run with a capture every 30 frames; sets rc and the capture list.
play() {
  rm -rf "$T/cap" "$T/home/data/Veltrana/veltrana.prm"
  mkdir -p "$T/cap"
  printf '%s\n' "$2" >"$T/$1.script"
  headless VEL_CLOSE_AFTER_FRAMES="${FRAMES:-2000}" VEL_INPUT_SCRIPT="$T/$1.script" VEL_CAPTURE="$T/cap,29" \
    >"$T/out" 2>"$T/err"
  rc=$?
  engines="$(ls "$T/cap" | sed 's/_[0-9]*\.bmp$//' | sort -u | tr '\n' ' ')"
}

# Keys (the default layout: Z is A, the arrows move): A at the title, then down three times in the
# menu.
menu_down3="60 key 0x2C 1
64 key 0x2C 0
100 key 0xD0 1
104 key 0xD0 0
130 key 0xD0 1
134 key 0xD0 0
160 key 0xD0 1
164 key 0xD0 0"

# Title, menu, down four times to 終了, A.
play quit-keys "$menu_down3
190 key 0xD0 1
194 key 0xD0 0
230 key 0x2C 1
234 key 0x2C 0"
[ $rc -eq 0 ] || fail "quit-keys: exit status $rc: $(cat "$T/err")"
[ -s "$T/home/data/Veltrana/veltrana.prm" ] || fail "quit-keys: no prm saved"
grep -q 'save parameter file' "$T/home/data/Veltrana/veltrana.log" || fail "quit-keys: no save in the log"
[ "$engines" = "0_start 1_menu " ] || fail "quit-keys: engines were: $engines"

# Title, menu, down three to タイトルへ, A; the title again, A; the menu, up once (wraps to 終了), A.
play title-keys "$menu_down3
200 key 0x2C 1
204 key 0x2C 0
260 key 0x2C 1
264 key 0x2C 0
300 key 0xC8 1
304 key 0xC8 0
340 key 0x2C 1
344 key 0x2C 0"
[ $rc -eq 0 ] || fail "title-keys: exit status $rc: $(cat "$T/err")"
[ "$engines" = "0_start 1_menu 2_start 3_menu " ] || fail "title-keys: engines were: $engines"

# A pad, assigned in the ini as the configuration dialog would (the scripted pad's instance; A on
# its button 0, up and down on the Y axis): the title-keys path again.
sed -i 's/^inputPad0Instance=.*/inputPad0Instance=fa_0_0_1000000\ninputPad0Type=0\ninputPad0Button0=3\ninputPad0Button1=4\ninputPad0Button4=29/' "$INI"
play title-pad "pad
60 button 0 0 1
64 button 0 0 0
100 axis 0 y 65535
104 axis 0 y 32767
130 axis 0 y 65535
134 axis 0 y 32767
160 axis 0 y 65535
164 axis 0 y 32767
200 button 0 0 1
204 button 0 0 0
260 button 0 0 1
264 button 0 0 0
300 axis 0 y 0
304 axis 0 y 32767
340 button 0 0 1
344 button 0 0 0"
[ $rc -eq 0 ] || fail "title-pad: exit status $rc: $(cat "$T/err")"
[ "$engines" = "0_start 1_menu 2_start 3_menu " ] || fail "title-pad: engines were: $engines"

# Without input the run goes on until the close after 300 frames: status 1.
FRAMES=300 play idle "# nothing"
[ $rc -eq 1 ] || fail "idle: exit status $rc"

# A bad line: status 1, the file and line named, nothing started (no log written).
rm -f "$T/home/data/Veltrana/veltrana.log"
play bad "12 key 0x2C 2"
[ $rc -eq 1 ] || fail "bad: exit status $rc"
grep -q "bad.script:1: key DIK(1-255) STATE(0|1)" "$T/err" || fail "bad: standard error was: $(cat "$T/err")"
[ -e "$T/home/data/Veltrana/veltrana.log" ] && fail "bad: the run started"
# More refused lines, each with its reason: LINE|EXPECTED MESSAGE.
while IFS='|' read -r line want; do
  play bad "$line"
  [ $rc -eq 1 ] || fail "bad \"$line\": exit status $rc"
  grep -qF "bad.script:1: $want" "$T/err" || fail "bad \"$line\": standard error was: $(cat "$T/err")"
done <<'ROWS'
0 key 0x2C 1|a poll number (1 or more) or "pad" expected
x key 0x2C 1|a poll number (1 or more) or "pad" expected
5|an event kind expected
5 jump|unknown event kind
5 key 256 1|key DIK(1-255) STATE(0|1)
5 key 0x2C|key DIK(1-255) STATE(0|1)
5 button 0 1 1|no such pad (declare it with "pad" first)
5 button 4 1 1|button PAD(0-3) N(0-31) STATE(0|1)
5 axis 0 w 5|axis PAD(0-3) x|y|z|rx|ry|rz VALUE(0-65535)
5 axis 0 x 65536|axis PAD(0-3) x|y|z|rx|ry|rz VALUE(0-65535)
pad 1|"pad" takes nothing more
99999999999999999999 key 1 1|a poll number (1 or more) or "pad" expected
ROWS

[ "$fails" -eq 0 ] && echo "veltrana_capture: all passed"
exit "$fails"

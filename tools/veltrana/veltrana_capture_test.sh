#!/bin/sh
# The executable headless with VEL_CAPTURE, on a copy of the data folder and an ini fixing
# 640x480 windowed: the title's frames are saved as numbered 640x480 bitmaps and the run ends well.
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
# A first run writes the default choices; the ini then asks for the 640x480 window.
(cd "$T/run" &&
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$T/home/data" XDG_CONFIG_HOME="$T/home/config" VEL_CLOSE_AFTER_FRAMES=1 \
    "$T/bin/veltrana" >/dev/null 2>&1)
sed -i 's/^videoColor=.*/videoColor=2/; s/^videoWidth=.*/videoWidth=640/; s/^videoHeight=.*/videoHeight=480/' "$INI"
grep -q '^videoColor=2' "$INI" || fail "no ini written: $(cat "$INI")"

# Ten frames with a span of 2: frames 3, 6 and 9 of the title are saved as 0, 1 and 2.
(cd "$T/run" &&
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$T/home/data" XDG_CONFIG_HOME="$T/home/config" VEL_CLOSE_AFTER_FRAMES=10 \
    VEL_CLOSE_STATUS=0 VEL_CAPTURE="$T/cap,2" "$T/bin/veltrana" >"$T/out" 2>"$T/err")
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

[ "$fails" -eq 0 ] && echo "veltrana_capture: all passed"
exit "$fails"

#!/bin/sh
# veltool audio decode: each kind of audio file decodes to the PCM sox (or lame) gives for it;
# files that are not audio are refused cleanly. Usage: vt_audio_test.sh PATH_TO_VELTOOL
set -u
VT="$1"
T=$(mktemp -d "${TMPDIR:-/tmp}/vt_audio_test.XXXXXX")
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# same_pcm A B: the two files hold the same 16-bit samples at the same rate and channels.
same_pcm() {
  [ "$(soxi -r "$1")" = "$(soxi -r "$2")" ] || fail "$1: rate $(soxi -r "$1"), wanted $(soxi -r "$2")"
  [ "$(soxi -c "$1")" = "$(soxi -c "$2")" ] || fail "$1: $(soxi -c "$1") channels, wanted $(soxi -c "$2")"
  [ "$(soxi -b "$1")" = "16" ] || fail "$1: $(soxi -b "$1") bits, wanted 16"
  sox "$1" -t raw -e signed-integer -b 16 -L "$T/a.raw"
  sox "$2" -t raw -e signed-integer -b 16 -L "$T/b.raw"
  cmp -s "$T/a.raw" "$T/b.raw" || fail "$1 and $2 differ"
}

sox -R -n -r 22050 -c 2 -b 16 "$T/src.wav" synth 0.4 sine 200-4000 sine 500 gain -n -1
for enc in signed-integer ima-adpcm ms-adpcm u-law a-law; do
  sox "$T/src.wav" -e "$enc" "$T/in_$enc.wav"
  "$VT" audio decode "$T/in_$enc.wav" "$T/out_$enc.wav" || fail "decode $enc exited $?"
  sox "$T/in_$enc.wav" -e signed-integer -b 16 "$T/ref_$enc.wav"
  same_pcm "$T/out_$enc.wav" "$T/ref_$enc.wav"
done
# 8-bit data is widened.
sox "$T/src.wav" -b 8 -e unsigned-integer -c 1 "$T/in8.wav"
"$VT" audio decode "$T/in8.wav" "$T/out8.wav" || fail "decode 8-bit exited $?"
sox "$T/in8.wav" -b 16 -e signed-integer "$T/ref8.wav"
same_pcm "$T/out8.wav" "$T/ref8.wav"

# MPEG audio: the frames lame wrote, as many samples as lame's own decoder gives, or more padding.
if command -v lame >/dev/null 2>&1; then
  lame --quiet -b 128 "$T/src.wav" "$T/in.mp3"
  "$VT" audio decode "$T/in.mp3" "$T/out_mp3.wav" || fail "decode mp3 exited $?"
  [ "$(soxi -r "$T/out_mp3.wav")" = "22050" ] || fail "mp3 rate $(soxi -r "$T/out_mp3.wav")"
  [ "$(soxi -c "$T/out_mp3.wav")" = "2" ] || fail "mp3 channels $(soxi -c "$T/out_mp3.wav")"
  [ "$(soxi -s "$T/out_mp3.wav")" -ge 8820 ] || fail "mp3 gave $(soxi -s "$T/out_mp3.wav") samples"
fi

# ---- refusals ----------------------------------------------------------------------------------
printf 'not audio at all, just text\n' >"$T/text.wav"
"$VT" audio decode "$T/text.wav" "$T/x.wav" 2>"$T/err"
[ $? -eq 1 ] || fail "text: wanted exit 1"
grep -q "is not an audio file the game can play" "$T/err" || fail "text: $(cat "$T/err")"
"$VT" audio decode "$T/none.wav" "$T/x.wav" 2>"$T/err"
[ $? -eq 1 ] || fail "missing file: wanted exit 1"
grep -q "cannot open" "$T/err" || fail "missing: $(cat "$T/err")"
"$VT" audio decode "$T/src.wav" 2>"$T/err"
[ $? -eq 1 ] || fail "one argument: wanted exit 1"
"$VT" audio decode --help >"$T/help" 2>&1 || fail "help exited $?"
grep -q "16-bit PCM WAVE" "$T/help" || fail "help: $(cat "$T/help")"

[ "$fails" -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
echo "veltool audio: all passed"

// Exercised by the menu engine's sound test: the effects group and the music as the menu's
// settings drive them. Each function is one step the test calls.
startBgm <- 0;

function switchEmpty() { engineSwitchSeGroup(""); }
function switchOther() { engineSwitchSeGroup("other"); }
function play(n) { enginePlaySe(n); }

// SE音量 as the menu applies a new percent: the effects' type volume, then an effect.
function seAt(percent) {
  engineSetAudioVolume(1, percent / 100.0);
  enginePlaySe(0);
}

// The music started at a percent of BGM音量.
function bgmStart(percent) {
  engineSetAudioVolume(0, percent / 100.0);
  startBgm = percent;
  bgmPlay("", "tone", true);
}

// BGM音量 changed as the menu does: the music's type volume, then the playing track scaled by
// new / start, or started again when it started silent.
function bgmChange(percent) {
  engineSetAudioVolume(0, percent / 100.0);
  if (startBgm == 0) {
    startBgm = percent;
    bgmPlay("", "tone", true);
  } else {
    bgmSetVolume(percent.tofloat() / startBgm);
  }
}

// Exercised by the menu engine's test: each function is one row.
ran <- true;
function init() { ::initRan <- true; }
function exists() {
  local s = "";
  foreach (n in [-1, 0, 1, 2, 3, 4, 100]) s += ctrlIsExist(n) ? "1" : "0";
  return s;
}
function buttons() {
  return (ctrlGetStatus(0, 4) ? "s" : "-") + (ctrlGetEvent(0, 4) ? "e" : "-") +
         (ctrlGetStatus(0, 16) ? "S" : "-") + (ctrlGetEvent(0, -1) ? "E" : "-") + (ctrlGetEvent(4, 4) ? "X" : "-");
}
function fpsZero() { engineSetFps(0); }
function fpsNegative() { engineSetFps(-3); }
function volumeType1() { engineSetAudioVolume(1, 0.25); }
function volumeType3() { engineSetAudioVolume(3, 0.5); }
function volumeNegative() { engineSetAudioVolume(-1, 0.5); }
function soundType3() { bgmPlaySound(3, "x"); }
function switchEmpty() { engineSwitchSeGroup(""); enginePlaySe(0); enginePlaySe(-1); }
function fadeNegative() { bgmFadeout(-5); }
function queueTwo() {
  globalPrepareNextSimpleEngine({dir = "menu"});
  globalPrepareNextSimpleEngine({dir = 5});
}
function queueBattle() { globalPrepareNextVxEngine({}); }
function range() { return engineGetRandomRange(3, 3); }
function reload() { engineReload(); engineResetFrameController(); }
function quit() { engineRequestExit(); }

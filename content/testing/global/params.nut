// Exercised by the shared natives' test: each function is one row.
function countsGrow() {
  globalSetIntegerParameterCount(4);
  globalSetIntegerParameterCount(2);
  globalSetIntegerParameterCount(-1);
  return globalGetIntegerParameterCount();
}
function flagThenUnset() {
  globalSetIntegerParameterCount(4);
  globalSetIntegerParameterValue(3, 1);
  globalSetIntegerParameterFlag(3, 6);
  local set = globalGetIntegerParameterValue(3);
  globalUnsetIntegerParameterFlag(3, 2);
  return set * 100 + globalGetIntegerParameterValue(3);
}
function stringsKept() {
  globalSetStringParameterCount(3);
  globalSetStringParameterValue(0, "あいう");
  globalSetStringParameterValue(2, "tail");
  globalSetStringParameterCount(1);
  globalSetStringParameterCount(-4);
  return globalGetStringParameterValue(0) + "|" + globalGetStringParameterValue(1) + "|" + globalGetStringParameterValue(2);
}
function netQueries() { return (globalIsNetSync() ? "net" : "local") + globalGetNetSyncId(); }
function version() { return globalGetGameVersion(); }
function requestExit() { engineRequestExit(); }
function readPastCount() { globalSetIntegerParameterCount(2); return globalGetIntegerParameterValue(2); }
function writeNegative() { globalSetIntegerParameterCount(2); globalSetIntegerParameterValue(-1, 9); }
function flagPastCount() { globalSetIntegerParameterCount(2); globalSetIntegerParameterFlag(7, 1); }
function unsetPastCount() { globalSetIntegerParameterCount(2); globalUnsetIntegerParameterFlag(2, 1); }
function stringPastCount() { globalSetStringParameterCount(1); return globalGetStringParameterValue(1); }
function stringWriteNegative() { globalSetStringParameterCount(1); globalSetStringParameterValue(-3, "x"); }

// sysGetDebugTime in every frame.
times <- [];
function work() {
  for (local i = 0; i < 3; i++) {
    times.append(sysGetDebugTime());
    suspend(i);
  }
}

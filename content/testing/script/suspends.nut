// A "work" that suspends every frame with a value, then returns.
frames <- 0;
function work() {
  for (local i = 1; i <= 3; i++) {
    frames = i;
    suspend(i * 10);
  }
  return "done";
}

// A runtime error in "work" after it was woken.
function work() {
  local step = 1;
  suspend(step);
  step = 2;
  local bad = step + {};
}

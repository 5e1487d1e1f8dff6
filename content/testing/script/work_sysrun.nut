// sysRun inside "work": allowed before the first suspend, refused after it.
function work() {
  local before = sysRun("leaf");
  suspend(before);
  sysRun("leaf");
}

// A mapping script whose work passes a string where a button number belongs.
function work() {
  suspend(0);
  inputGetDeviceButtonState(0, "one");
}

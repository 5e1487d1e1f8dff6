// Mapping script: the keyboard drives slot 0 and each pad the next slot, button for button, with
// A (4) and B (5) swapped.
function init() {}
function work() {
  while (true) {
    local k = inputGetDeviceKeyboard();
    if (k >= 0) copy(k, 0);
    for (local i = 0; i < 3; i++) {
      local p = inputGetDevicePad(i);
      if (p > 0) copy(p, i + 1);
    }
    suspend(0);
  }
}
function copy(device, slot) {
  local n = inputGetDeviceButtonCount(device);
  if (n > 16) n = 16;
  for (local b = 0; b < n; b++) {
    local to = b == 4 ? 5 : (b == 5 ? 4 : b);
    inputSetButtonState(slot, to, inputGetDeviceButtonState(device, b));
  }
}

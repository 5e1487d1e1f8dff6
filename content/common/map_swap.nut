// Mapping script: the default mapping with A (4) and B (5) swapped. Each pad drives its own slot,
// button for button, and the keyboard is merged into slot 0 (the larger value of the two wins).
function init() {}
function work() {
  while (true) {
    local k = inputGetDeviceKeyboard();
    for (local slot = 0; slot < 4; slot++) {
      local p = inputGetDevicePad(slot);
      for (local b = 0; b < 16; b++) {
        local v = p > 0 ? inputGetDeviceButtonState(p, b) : 0.0;
        if (slot == 0 && k >= 0) {
          local w = inputGetDeviceButtonState(k, b);
          if (w > v) v = w;
        }
        inputSetButtonState(slot, b == 4 ? 5 : (b == 5 ? 4 : b), v);
      }
    }
    suspend(0);
  }
}

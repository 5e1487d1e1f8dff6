// A mapping script that sends the keyboard and the pads to other slots and buttons, every frame:
//   keyboard button 0 -> slot 3 button 15, keyboard button 1 -> slot 2 button 0;
//   pad 0 button i -> slot 1 button (count - 1 - i);
//   pad 1 button 0 -> slot 0 button 5, at half its value;
//   slot 0 button 0 = the number of frames run, button 1 = the types of keyboard and pad 0.
frames <- 0;
function init() {
  frames = 0;
}
function work() {
  while (true) {
    frames++;
    if (inputGetDeviceKeyboard() == 0) {
      inputSetButtonState(3, 15, inputGetDeviceButtonState(0, 0));
      inputSetButtonState(2, 0, inputGetDeviceButtonState(0, 1));
    }
    local p = inputGetDevicePad(0);
    if (p > 0) {
      local n = inputGetDeviceButtonCount(p);
      for (local i = 0; i < n; i++) inputSetButtonState(1, n - 1 - i, inputGetDeviceButtonState(p, i));
    }
    local q = inputGetDevicePad(1);
    if (q > 0) inputSetButtonState(0, 5, inputGetDeviceButtonState(q, 0) * 0.5);
    inputSetButtonState(0, 0, frames);
    inputSetButtonState(0, 1, inputGetDeviceType(0) * 10 + inputGetDeviceType(1));
    suspend(frames);
  }
}

// A mapping script that reads the devices but writes nothing, suspending every frame.
frames <- 0;
function init() {
}
function work() {
  while (true) {
    frames++;
    inputGetDeviceButtonState(0, 0);
    suspend(frames);
  }
}

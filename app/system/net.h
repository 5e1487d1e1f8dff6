// The network object of a networked match as the frame loop and the System see it: the host's and
// the guest's sides implement it; in local play there is none. The base operations are what a
// side that has nothing to say answers.
#pragma once

#include <cstdint>

#include "framework/input_device.h"

class System;

class Net {
 public:
  virtual ~Net() = default;
  virtual void close() {}
  virtual int32_t getCatchUpHint() { return 0; }
  virtual uint32_t getSyncDelay() { return 0xFFFFFFFFu; }
  virtual uint32_t getWaitTime() { return 0; }  // ms the last task waited for a packet
  virtual uint32_t getSyncId() { return 0xFFFFFFFFu; }
  virtual void setFps(int32_t fps) { (void)fps; }
  virtual uint32_t getSharedSeed() { return 0; }
  virtual void ready() {}
  virtual void start() {}
  virtual void stop() {}
  virtual void task() {}
  virtual bool getInputDevice(uint32_t player, TSL_MSW_INPUTDEVICE* out) {
    (void)player;
    (void)out;
    return false;
  }
};

// Makes and sets up one side of a match (role 1 host, 2 guest) over the lounge's socket and
// delay, with the local player's input device. The executable installs the creators it has.
using NetCreator = Net* (*)(System* system, intptr_t socket, uint32_t delayMs, const TSL_MSW_INPUTDEVICE& local);
void netSetCreator(int32_t role, NetCreator creator);
NetCreator netGetCreator(int32_t role);

// The engine base: an engine owns its script contexts, its frame timer and its random generators;
// Engine::run is the frame loop that drives one engine from its set-up to its end.
#pragma once

#include <cstdint>

#include "framework/frame_timer.h"
#include "framework/tsl_rand.h"

class ScriptRegistry;
class System;

class Engine {
 public:
  Engine();
  // Destroys every context of the registry, the registry, the generators and the frame timer.
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Once, before the first frame: 60 frames a second and the seed (the network's shared seed
  // when there is a network object, else the calendar time). Subclasses call it first.
  virtual void setupResources();
  virtual void task() {}
  virtual void draw() {}

  // What binding to the System does: the System pointer, flags and capture cleared, a new registry.
  void bindSystem(System* system);
  void setFps(int32_t fps);
  void setSeed(uint32_t seed);
  // The frame timer restarted now at its rate (the scripts' frame-controller reset).
  void resetTimer();
  // The frame loop; lets LExceptGame pass.
  void run();

  System* system = nullptr;
  uint8_t quit = 0;
  const char16_t* capturePath = nullptr;  // null: no capture
  uint32_t captureSpan = 0;               // a capture every span + 1 frames
  uint32_t captureCounter = 0;
  FrameTimer* timer = nullptr;
  uint32_t seed = 0;
  TSL_RAND* random = nullptr;      // seeded: what peers and replays reproduce
  TSL_RAND* freeRandom = nullptr;  // clock-seeded
  ScriptRegistry* registry = nullptr;
  uint8_t resetRequest = 0;
  uint8_t taskRequest = 0;
  uint8_t taskFlag = 0;
};

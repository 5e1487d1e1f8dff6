// The input table: once a frame the main window's keyboard and up to four game pads become four
// blocks of 16 button values, one per player slot. The players' button banks read the blocks
// through local input devices, and network play samples block 0 as the local player's buttons.
// By default each pad fills its own block and the keyboard is merged into block 0; a mapping
// script can take the mapping over completely.
#pragma once

#include <cstdint>

#include "framework/input_device.h"

struct ScriptContext;
class ScriptRegistry;
struct TSL_MSW_WINDOW;

class InputTable {
 public:
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kButtons = 16;

  // window: the main window, whose keyboard and pads become the sources (null: no sources).
  // registry: the System's registry, where the mapping script's context is made; it must outlive
  // the table. loungeRole: 1 host or 2 guest wraps only pad 0 (the other slots belong to remote
  // players), any other value every pad the window has.
  InputTable(const TSL_MSW_WINDOW* window, ScriptRegistry* registry, int32_t loungeRole);
  // Destroys the mapping context first.
  ~InputTable();
  InputTable(const InputTable&) = delete;
  InputTable& operator=(const InputTable&) = delete;

  // Once a frame: the blocks from the sources, or from one step of the mapping script.
  void update();
  // Replaces the mapping script (path without extension); empty or null only removes it. A path
  // with no compiled file still leaves a context that writes nothing, so every block reads 0.
  void setMappingScript(const char16_t* path);

  // The 16 values of player slot i (0 to 3).
  float* block(uint32_t i) { return values[i]; }
  // The input device over block i that the slot's button bank or the network layer reads: poll
  // does nothing, 16 buttons, none analog, value(j) = entry j of the block.
  TSL_MSW_INPUTDEVICE localDevice(uint32_t i);

  ScriptRegistry* registry;
  float values[kSlots][kButtons] = {};          // 0.0 to 1.0; block i is player slot i
  TSL_MSW_INPUTDEVICE keyboard = {};            // context null: no keyboard
  int32_t keyboardType = 0;                     // the keyboard's layout index
  TSL_MSW_INPUTDEVICE pads[kSlots] = {};        // context null where absent
  int32_t padTypes[kSlots] = {};                // each pad's layout index
  ScriptContext* mapping = nullptr;             // the mapping script's context, or null
};

// Registers the mapping script's six natives on a context's root table. They find the table as
// the context's second owner. Device 0 (or any number below 1) is the keyboard, 1 to 4 pad n - 1.
void inputRegisterNatives(ScriptContext* context);

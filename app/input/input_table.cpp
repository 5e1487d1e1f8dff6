// The input table and the natives of its mapping script.
#include "app/input/input_table.h"

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "framework/msw_input.h"
#include "framework/msw_window.h"

namespace {

// At most 16 buttons are taken from any source: the blocks hold 16.
uint32_t CountOf(const TSL_MSW_INPUTDEVICE& d) {
  const uint32_t n = d.count(d.context);
  return n < InputTable::kButtons ? n : InputTable::kButtons;
}

// The source wrapping one of the window's devices, and its layout index (the device's first word).
void Wrap(TSL_MSW_INPUT* in, TSL_MSW_INPUTDEVICE* source, int32_t* type) {
  if (!in) return;
  *source = tslMswInputAsDevice(in);
  *type = static_cast<int32_t>(in->layout);
}

InputTable* TableOf(HSQUIRRELVM v) { return static_cast<InputTable*>(scriptGetOwnerRecord(v)->secondOwner); }

// The source of a device number, or null for a number above 4 or a source that is absent.
const TSL_MSW_INPUTDEVICE* SourceOf(InputTable* t, int32_t device) {
  const TSL_MSW_INPUTDEVICE* d = nullptr;
  if (device < 1) {
    d = &t->keyboard;
  } else if (device <= 4) {
    d = &t->pads[device - 1];
  }
  return d && d->context ? d : nullptr;
}

int32_t inputGetDeviceKeyboard(HSQUIRRELVM v) { return TableOf(v)->keyboard.context ? 0 : -1; }

int32_t inputGetDevicePad(HSQUIRRELVM v, int32_t n) {
  InputTable* t = TableOf(v);
  return n >= 0 && n < 4 && t->pads[n].context ? n + 1 : -1;
}

int32_t inputGetDeviceButtonCount(HSQUIRRELVM v, int32_t device) {
  const TSL_MSW_INPUTDEVICE* d = SourceOf(TableOf(v), device);
  return d ? static_cast<int32_t>(CountOf(*d)) : 0;
}

float inputGetDeviceButtonState(HSQUIRRELVM v, int32_t device, int32_t button) {
  const TSL_MSW_INPUTDEVICE* d = SourceOf(TableOf(v), device);
  if (!d || button < 0 || static_cast<uint32_t>(button) >= CountOf(*d)) return 0.0f;
  return d->value(d->context, static_cast<uint32_t>(button));
}

int32_t inputGetDeviceType(HSQUIRRELVM v, int32_t device) {
  InputTable* t = TableOf(v);
  if (device > 4) return -1;
  return device < 1 ? t->keyboardType : t->padTypes[device - 1];
}

void inputSetButtonState(HSQUIRRELVM v, int32_t slot, int32_t button, float value) {
  if (slot < 0 || slot >= 4 || button < 0 || button >= 16) return;
  TableOf(v)->values[slot][button] = value;
}

// The local input device over a block.
void LocalPoll(void*) {}
uint32_t LocalCount(void*) { return InputTable::kButtons; }
uint32_t LocalIsAnalog(void*, uint32_t) { return 0; }
float LocalValue(void* block, uint32_t i) { return i < InputTable::kButtons ? static_cast<float*>(block)[i] : 0.0f; }

}  // namespace

InputTable::InputTable(const TSL_MSW_WINDOW* window, ScriptRegistry* reg, int32_t loungeRole) : registry(reg) {
  if (!window) return;
  Wrap(window->keyboard, &keyboard, &keyboardType);
  const bool network = loungeRole == 1 || loungeRole == 2;
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (network && i > 0) break;
    Wrap(window->pads[i], &pads[i], &padTypes[i]);
  }
}

InputTable::~InputTable() {
  if (mapping) ScriptContext::destroy(mapping);
  mapping = nullptr;
}

TSL_MSW_INPUTDEVICE InputTable::localDevice(uint32_t i) {
  return {values[i < kSlots ? i : 0], LocalPoll, LocalCount, LocalIsAnalog, LocalValue};
}

void InputTable::update() {
  for (auto& b : values)
    for (float& v : b) v = 0.0f;
  if (mapping) {
    // The script reads the devices as polled this frame and writes the blocks itself.
    for (const TSL_MSW_INPUTDEVICE& p : pads)
      if (p.context) p.poll(p.context);
    if (keyboard.context) keyboard.poll(keyboard.context);
    mapping->work();
    return;
  }
  for (uint32_t i = 0; i < kSlots; ++i) {
    const TSL_MSW_INPUTDEVICE& p = pads[i];
    if (!p.context) continue;
    p.poll(p.context);
    const uint32_t n = CountOf(p);
    for (uint32_t j = 0; j < n; ++j) values[i][j] = p.value(p.context, j);
  }
  if (keyboard.context) {
    keyboard.poll(keyboard.context);
    const uint32_t n = CountOf(keyboard);
    for (uint32_t j = 0; j < n; ++j) {
      const float v = keyboard.value(keyboard.context, j);
      if (v > values[0][j]) values[0][j] = v;
    }
  }
}

void InputTable::setMappingScript(const char16_t* path) {
  if (mapping) {
    ScriptContext* old = mapping;
    mapping = nullptr;
    ScriptContext::destroy(old);
  }
  if (!path || !*path) return;
  mapping = ScriptContext::create(registry);
  inputRegisterNatives(mapping);
  // The natives find the table as the second owner; the first is left empty.
  mapping->runFileWithInit(path, nullptr, this);
}

void inputRegisterNatives(ScriptContext* context) {
  ScriptObject root = context->getRootTable();
  registerNative(root, u"inputGetDeviceKeyboard", inputGetDeviceKeyboard);
  registerNative(root, u"inputGetDevicePad", inputGetDevicePad);
  registerNative(root, u"inputGetDeviceButtonCount", inputGetDeviceButtonCount);
  registerNative(root, u"inputGetDeviceButtonState", inputGetDeviceButtonState);
  registerNative(root, u"inputGetDeviceType", inputGetDeviceType);
  registerNative(root, u"inputSetButtonState", inputSetButtonState);
}

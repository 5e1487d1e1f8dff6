// The keyboard and game pads as input sources.
#include "framework/msw_input.h"

#include <cstdlib>
#include <cstring>

#include "framework/tsl_core.h"
#include "platform/dinput/dinput.h"

dinput::Input* tslMswDirectInput = nullptr;

const TSL_MSW_AXISROW tslMswAxisTable[12] = {
    {1, dinput::kOfsX},  {2, dinput::kOfsX},  {1, dinput::kOfsY},  {2, dinput::kOfsY},
    {1, dinput::kOfsZ},  {2, dinput::kOfsZ},  {1, dinput::kOfsRx}, {2, dinput::kOfsRx},
    {1, dinput::kOfsRy}, {2, dinput::kOfsRy}, {1, dinput::kOfsRz}, {2, dinput::kOfsRz},
};

const TSL_MSW_POVROW tslMswPovTable[16] = {
    {32, 1}, {32, 2}, {32, 4}, {32, 8}, {36, 1}, {36, 2}, {36, 4}, {36, 8},
    {40, 1}, {40, 2}, {40, 4}, {40, 8}, {44, 1}, {44, 2}, {44, 4}, {44, 8},
};

namespace {

// The button count of a layout: the position of the last non-zero code, plus one.
uint32_t CountOf(const uint32_t* codes) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < 16; ++i)
    if (codes[i] != 0) n = i + 1;
  return n;
}

int32_t AxisValue(const dinput::JoyState& s, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s) + offset, sizeof v);
  return v;
}

uint32_t PovValue(const dinput::JoyState& s, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s) + offset, sizeof v);
  return v;
}

dinput::Guid ToGuid(const TSL_GUID& g) {
  dinput::Guid out;
  std::memcpy(out.bytes, g.bytes, 16);
  return out;
}

}  // namespace

void _tslMswLoadDirectInput() {
  if (tslMswDirectInput) return;
  dinput::Input* in = nullptr;
  if (dinput::Create(&in) == dinput::kOk) tslMswDirectInput = in;
}

void _tslMswUnloadDirectInput() {
  if (!tslMswDirectInput) return;
  tslMswDirectInput->Release();
  tslMswDirectInput = nullptr;
}

bool _inputPovInDirection(uint32_t value, uint32_t direction) {
  if ((value & 0xFFFFu) == 0xFFFFu) return false;  // centred
  const uint32_t c = value;
  switch (direction) {
    case 1: return c >= 29300 || c <= 6800;
    case 2: return c >= 11300 && c <= 24800;
    case 4: return c >= 20300 && c <= 33800;
    case 8: return c >= 2300 && c <= 15800;
    default: return false;
  }
}

dinput::Device* _inputCreateKeyboardDevice(void* window) {
  if (!tslMswDirectInput) return nullptr;
  dinput::Device* d = nullptr;
  if (dinput::Failed(tslMswDirectInput->CreateDevice(dinput::kGuidSysKeyboard, &d))) return nullptr;
  if (dinput::Failed(d->SetDataFormat(dinput::DataFormat::kKeyboard)) ||
      dinput::Failed(d->SetCooperativeLevel(window, dinput::kCoopNonExclusive | dinput::kCoopBackground))) {
    d->Release();
    return nullptr;
  }
  return d;
}

dinput::Device* _inputCreatePadDevice(const TSL_GUID& instance, void* window) {
  if (!tslMswDirectInput) return nullptr;
  dinput::Device* d = nullptr;
  if (dinput::Failed(tslMswDirectInput->CreateDevice(ToGuid(instance), &d))) return nullptr;
  if (dinput::Failed(d->SetDataFormat(dinput::DataFormat::kJoystick)) ||
      dinput::Failed(d->SetCooperativeLevel(window, dinput::kCoopExclusive | dinput::kCoopBackground))) {
    d->Release();
    return nullptr;
  }
  return d;
}

bool _inputPollDevice(dinput::Device* device, void* buffer, uint32_t size) {
  if (!device) return false;
  return !dinput::Failed(device->Acquire()) && !dinput::Failed(device->Poll()) &&
         !dinput::Failed(device->GetDeviceState(size, buffer));
}

TSL_MSW_INPUT* _tslMswInputCreateKeyboard(const TSL_MSW_INPUTINFO* info, void* window) {
  if (!info || !window) return nullptr;
  auto* in = tslCheckAlloc(static_cast<TSL_MSW_INPUT*>(std::calloc(1, sizeof(TSL_MSW_INPUT))));
  if (!in) return nullptr;
  in->layout = info->keyType;
  in->count = CountOf(info->keys);
  in->keyboardDevice = _inputCreateKeyboardDevice(window);
  if (!in->keyboardDevice) {
    tslReport(TSL_REPORT_INFORMATION, u"キーボードの作成に失敗しました。");
    std::free(in);
    return nullptr;
  }
  tslReport(TSL_REPORT_INFORMATION, u"キーボードの作成に成功しました。");
  std::memcpy(in->keyCodes, info->keys, in->count * sizeof(uint32_t));
  return in;
}

TSL_MSW_INPUT* _tslMswInputCreatePad(void* window, const TSL_MSW_INPUTINFO* info, uint32_t pad) {
  if (!info || !window || pad > 3 || !(info->padPresent[pad] & 1)) return nullptr;
  auto* in = tslCheckAlloc(static_cast<TSL_MSW_INPUT*>(std::calloc(1, sizeof(TSL_MSW_INPUT))));
  if (!in) return nullptr;
  in->layout = info->padType[pad];
  in->count = CountOf(info->padCode[pad]);
  in->padDevice = _inputCreatePadDevice(info->padInstance[pad], window);
  if (!in->padDevice) {
    tslReport(TSL_REPORT_INFORMATION, u"%d番目の入力デバイスの作成に失敗しました。", static_cast<int32_t>(pad + 1));
    std::free(in);
    return nullptr;
  }
  for (uint32_t i = 0; i < in->count; ++i) {
    const uint32_t code = info->padCode[pad][i];
    TSL_MSW_INPUT_CONTROL& c = in->controls[i];
    // The analog flag belongs to axis directions, the only controls with in-between values (the
    // settings dialog asks it only for them); buttons and POV directions keep it clear.
    if (code >= TSL_MSW_CODE_BUTTON && code <= TSL_MSW_CODE_LAST) {
      c = {TSL_MSW_CONTROL_BUTTON, code - TSL_MSW_CODE_BUTTON, 0};
    } else if (code >= TSL_MSW_CODE_AXIS && code < TSL_MSW_CODE_POV) {
      c = {TSL_MSW_CONTROL_AXIS, code - TSL_MSW_CODE_AXIS, info->padAnalog[pad][i] & 1};
    } else if (code >= TSL_MSW_CODE_POV && code < TSL_MSW_CODE_BUTTON) {
      c = {TSL_MSW_CONTROL_POV, code - TSL_MSW_CODE_POV, 0};
    }
  }
  in->padDevice->Unacquire();
  for (uint32_t r = 0; r < 12; ++r) {
    int32_t lo = 0, hi = 0;
    if (!dinput::Failed(in->padDevice->GetRange(tslMswAxisTable[r].offset, &lo, &hi))) {
      const float centre = (static_cast<float>(lo) + static_cast<float>(hi)) * 0.5f;
      in->axisRanges[r][0] = centre;
      in->axisRanges[r][1] = static_cast<float>(hi) - centre;
    }
  }
  tslReport(TSL_REPORT_INFORMATION, u"%d番目の入力デバイスの作成に成功しました。", static_cast<int32_t>(pad + 1));
  return in;
}

void _tslMswInputDestroy(TSL_MSW_INPUT* in) {
  if (!in) return;
  if (in->keyboardDevice) {
    in->keyboardDevice->Unacquire();
    in->keyboardDevice->Release();
  }
  if (in->padDevice) {
    in->padDevice->Unacquire();
    in->padDevice->Release();
  }
  std::free(in);
}

void tslMswInputPoll(TSL_MSW_INPUT* in) {
  if (!in) return;
  for (float& v : in->values) v = 0.0f;
  if (in->keyboardDevice) {
    uint8_t keys[256];
    if (_inputPollDevice(in->keyboardDevice, keys, sizeof keys)) {
      for (uint32_t i = 0; i < in->count; ++i)
        if (in->keyCodes[i] < 256 && (keys[in->keyCodes[i]] & 0x80)) in->values[i] = 1.0f;
    }
  }
  if (in->padDevice) {
    dinput::JoyState s;
    if (_inputPollDevice(in->padDevice, &s, sizeof s)) {
      for (uint32_t i = 0; i < in->count; ++i) {
        const TSL_MSW_INPUT_CONTROL& c = in->controls[i];
        float v = 0.0f;
        switch (c.kind) {
          case TSL_MSW_CONTROL_BUTTON:
            v = c.index < 32 && (s.buttons[c.index] & 0x80) ? 1.0f : 0.0f;
            break;
          case TSL_MSW_CONTROL_AXIS: {
            const TSL_MSW_AXISROW& row = tslMswAxisTable[c.index];
            const float centre = in->axisRanges[c.index][0], half = in->axisRanges[c.index][1];
            // An axis whose range could not be read has no half range; it reads as released.
            if (half == 0.0f) break;
            const float g = (static_cast<float>(AxisValue(s, row.offset)) - centre) / half;
            if (row.direction == 2) {
              const float k = g < 0.2f ? 0.2f : g > 0.9f ? 0.9f : g;
              v = (k - 0.2f) * 1.4285714f;
            } else {
              const float k = g > -0.2f ? -0.2f : g < -0.9f ? -0.9f : g;
              v = (k + 0.2f) * -1.4285714f;
            }
            break;
          }
          case TSL_MSW_CONTROL_POV: {
            const TSL_MSW_POVROW& row = tslMswPovTable[c.index];
            v = _inputPovInDirection(PovValue(s, row.offset), row.direction) ? 1.0f : 0.0f;
            break;
          }
          default: break;
        }
        if (!c.analog) v = v > 0.5f ? 1.0f : 0.0f;
        if (v > in->values[i]) in->values[i] = v;
      }
    }
  }
}

uint32_t tslMswInputGetCount(TSL_MSW_INPUT* in) { return in ? in->count : 0; }

uint32_t tslMswInputIsAnalog(TSL_MSW_INPUT* in, uint32_t i) {
  if (!in || !in->padDevice || i >= 16) return 0;
  return in->controls[i].analog;
}

float tslMswInputGetValue(TSL_MSW_INPUT* in, uint32_t i) { return in && i < 16 ? in->values[i] : 0.0f; }

TSL_MSW_INPUTDEVICE tslMswInputAsDevice(TSL_MSW_INPUT* in) {
  return {in, [](void* c) { tslMswInputPoll(static_cast<TSL_MSW_INPUT*>(c)); },
          [](void* c) { return tslMswInputGetCount(static_cast<TSL_MSW_INPUT*>(c)); },
          [](void* c, uint32_t i) { return tslMswInputIsAnalog(static_cast<TSL_MSW_INPUT*>(c), i); },
          [](void* c, uint32_t i) { return tslMswInputGetValue(static_cast<TSL_MSW_INPUT*>(c), i); }};
}

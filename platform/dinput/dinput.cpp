// The input object and its devices, shared by every backend: argument checks, acquisition,
// formats and the object lists are kept here so that each backend only supplies state.
#include "platform/dinput/dinput.h"

#include <cstring>
#include <mutex>

#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_backend.h"
#include "platform/dinput/dinput_sdl.h"

namespace dinput {

bool Guid::operator==(const Guid& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }

// The well-known identifier of the system keyboard.
const Guid kGuidSysKeyboard = {{0x80, 0x8B, 0x33, 0x6F, 0x51, 0xB3, 0x43, 0x2C,
                                0x9A, 0x4E, 0x4B, 0x65, 0x79, 0x62, 0x64, 0x21}};

namespace {

std::mutex g_defaultLock;
std::shared_ptr<Backend> g_default;

void CopyName(char16_t* out, size_t capacity, const std::u16string& s) {
  if (capacity == 0) return;
  size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
  std::memcpy(out, s.data(), n * sizeof(char16_t));
  out[n] = 0;
}

void CopyAscii(char16_t* out, size_t capacity, const char* s) {
  if (capacity == 0) return;
  size_t i = 0;
  for (; s[i] && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[i] = 0;
}

bool FindPad(Backend& b, const Guid& g, PadDesc* out) {
  const int n = b.PadCount();
  for (int i = 0; i < n; ++i) {
    PadDesc d;
    if (b.GetPad(i, &d) && d.instance == g) {
      if (out) *out = d;
      return true;
    }
  }
  return false;
}

void KeyboardInstance(DeviceInstance* d) {
  std::memset(d, 0, sizeof *d);
  d->instance = kGuidSysKeyboard;
  d->product = kGuidSysKeyboard;
  d->type = kTypeKeyboard;
  CopyAscii(d->instanceName, kNameChars, "Keyboard");
  CopyAscii(d->productName, kNameChars, "Keyboard");
}

void PadInstance(const PadDesc& p, DeviceInstance* d) {
  std::memset(d, 0, sizeof *d);
  d->instance = p.instance;
  d->product = p.product;
  d->type = kTypeGamepad;
  CopyName(d->instanceName, kNameChars, p.name);
  CopyName(d->productName, kNameChars, p.name);
}

const char* const kAxisNames[6] = {"X Axis", "Y Axis", "Z Axis", "X Rotation", "Y Rotation", "Z Rotation"};

}  // namespace

void SetDefaultBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> hold(g_defaultLock);
  g_default = std::move(backend);
}

Result Create(Input** out, std::shared_ptr<Backend> backend) {
  if (!out) return kErrInvalidParam;
  *out = nullptr;
  if (!backend) {
    std::lock_guard<std::mutex> hold(g_defaultLock);
    backend = g_default;
  }
  if (!backend) backend = CreateSdlBackend();
  if (!backend) return kErrNotInitialized;
  *out = new Input(std::move(backend));
  return kOk;
}

Result Input::EnumDevices(uint32_t deviceClass, EnumDevicesFn fn, void* context) {
  if (!fn) return kErrInvalidParam;
  if (deviceClass != kClassAll && deviceClass != kClassKeyboard && deviceClass != kClassGameController)
    return kErrInvalidParam;
  backend_->Refresh();
  DeviceInstance d;
  if (deviceClass != kClassGameController) {
    KeyboardInstance(&d);
    if (!fn(d, context)) return kOk;
  }
  if (deviceClass != kClassKeyboard) {
    const int n = backend_->PadCount();
    for (int i = 0; i < n; ++i) {
      PadDesc p;
      if (!backend_->GetPad(i, &p)) continue;
      PadInstance(p, &d);
      if (!fn(d, context)) break;
    }
  }
  return kOk;
}

Result Input::CreateDevice(const Guid& instance, Device** out) {
  if (!out) return kErrInvalidParam;
  *out = nullptr;
  if (instance == kGuidSysKeyboard) {
    *out = new Device(backend_, instance, true);
    return kOk;
  }
  backend_->Refresh();
  if (!FindPad(*backend_, instance, nullptr)) return kErrDeviceNotReg;
  *out = new Device(backend_, instance, false);
  return kOk;
}

void Input::Release() { delete this; }

Result Device::SetDataFormat(DataFormat format) {
  if (acquired_) return kErrAcquired;
  if (format != (keyboard_ ? DataFormat::kKeyboard : DataFormat::kJoystick)) return kErrInvalidParam;
  format_ = format;
  return kOk;
}

Result Device::SetCooperativeLevel(void* window, uint32_t flags) {
  const uint32_t share = flags & (kCoopExclusive | kCoopNonExclusive);
  const uint32_t when = flags & (kCoopForeground | kCoopBackground);
  if (!window || (share != kCoopExclusive && share != kCoopNonExclusive) ||
      (when != kCoopForeground && when != kCoopBackground))
    return kErrInvalidParam;
  window_ = window;
  coop_ = flags;
  return kOk;
}

Result Device::Acquire() {
  if (format_ == DataFormat::kNone) return kErrInvalidParam;
  if (acquired_) return kFalse;
  if (!keyboard_) {
    backend_->Refresh();
    if (!FindPad(*backend_, guid_, nullptr)) return kErrUnplugged;
  }
  acquired_ = true;
  return kOk;
}

Result Device::Unacquire() {
  if (!acquired_) return kFalse;
  acquired_ = false;
  return kOk;
}

Result Device::Poll() {
  if (!acquired_) return kErrNotAcquired;
  if (keyboard_) return kFalse;  // the keyboard needs no polling
  backend_->Refresh();
  return kOk;
}

Result Device::GetDeviceState(uint32_t size, void* data) {
  if (!data) return kErrInvalidParam;
  if (!acquired_) return kErrNotAcquired;
  if (keyboard_) {
    if (size != kKeyboardStateSize) return kErrInvalidParam;
    if (!backend_->ReadKeyboard(window_, static_cast<uint8_t*>(data))) return kErrInputLost;
    return kOk;
  }
  if (size != sizeof(JoyState)) return kErrInvalidParam;
  JoyState s;
  if (!backend_->ReadPad(guid_, &s)) {
    // A pad that went away must be acquired again, which fails until it is back.
    acquired_ = false;
    return kErrInputLost;
  }
  std::memcpy(data, &s, sizeof s);
  return kOk;
}

Result Device::GetCapabilities(Caps* caps) {
  if (!caps) return kErrInvalidParam;
  std::memset(caps, 0, sizeof *caps);
  if (keyboard_) {
    int n = 0;
    DikKeys(&n);
    caps->type = kTypeKeyboard;
    caps->buttons = static_cast<uint32_t>(n);
    caps->attached = true;
    return kOk;
  }
  PadDesc p;
  caps->type = kTypeGamepad;
  if (!FindPad(*backend_, guid_, &p)) return kOk;  // known but not attached now
  for (int i = 0; i < 6; ++i) caps->axes += (p.axisMask >> i) & 1;
  caps->buttons = p.buttons;
  caps->povs = p.povs;
  caps->attached = true;
  return kOk;
}

Result Device::GetDeviceInfo(DeviceInstance* info) {
  if (!info) return kErrInvalidParam;
  if (keyboard_) {
    KeyboardInstance(info);
    return kOk;
  }
  PadDesc p;
  if (!FindPad(*backend_, guid_, &p)) return kErrInputLost;
  PadInstance(p, info);
  return kOk;
}

Result Device::EnumObjects(EnumObjectsFn fn, void* context) {
  if (!fn) return kErrInvalidParam;
  ObjectInstance o;
  if (keyboard_) {
    int n = 0;
    const DikKey* keys = DikKeys(&n);
    for (int i = 0; i < n; ++i) {
      std::memset(&o, 0, sizeof o);
      o.kind = ObjectKind::kKey;
      o.offset = keys[i].dik;
      CopyAscii(o.name, kNameChars, keys[i].name);
      if (!fn(o, context)) break;
    }
    return kOk;
  }
  PadDesc p;
  if (!FindPad(*backend_, guid_, &p)) return kErrInputLost;
  for (uint32_t i = 0; i < 6; ++i) {
    if (!((p.axisMask >> i) & 1)) continue;
    std::memset(&o, 0, sizeof o);
    o.kind = static_cast<ObjectKind>(i);
    o.offset = 4 * i;
    CopyAscii(o.name, kNameChars, kAxisNames[i]);
    if (!fn(o, context)) return kOk;
  }
  for (uint32_t i = 0; i < p.povs && i < 4; ++i) {
    std::memset(&o, 0, sizeof o);
    o.kind = ObjectKind::kPov;
    o.offset = OfsPov(i);
    CopyAscii(o.name, kNameChars, "Hat Switch");
    if (!fn(o, context)) return kOk;
  }
  for (uint32_t i = 0; i < p.buttons && i < 32; ++i) {
    std::memset(&o, 0, sizeof o);
    o.kind = ObjectKind::kButton;
    o.offset = OfsButton(i);
    CopyAscii(o.name, kNameChars, "Button");
    if (!fn(o, context)) return kOk;
  }
  return kOk;
}

Result Device::GetRange(uint32_t offset, int32_t* min, int32_t* max) {
  if (!min || !max) return kErrInvalidParam;
  if (keyboard_) return kErrNotImplemented;
  PadDesc p;
  if (!FindPad(*backend_, guid_, &p)) return kErrInputLost;
  if (offset % 4 != 0 || offset > kOfsRz || !((p.axisMask >> (offset / 4)) & 1)) return kErrNotFound;
  *min = p.rangeMin;
  *max = p.rangeMax;
  return kOk;
}

Result Device::GetKeyName(uint32_t offset, char16_t* name, size_t capacity) {
  if (!name || capacity == 0) return kErrInvalidParam;
  if (!keyboard_) return kErrNotImplemented;
  const char* n = DikName(offset);
  if (!n) return kErrNotFound;
  CopyAscii(name, capacity, n);
  return kOk;
}

void Device::Release() { delete this; }

}  // namespace dinput

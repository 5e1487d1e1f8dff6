// The scripted backend of the input devices.
#include "platform/dinput/dinput_fake.h"

#include <cstring>

namespace dinput {

bool FakeBackend::ReadKeyboard(void* window, uint8_t* keys) {
  if (keyboardMissing_) return false;
  if (window && window == focus_)
    std::memcpy(keys, keys_, sizeof keys_);
  else
    std::memset(keys, 0, sizeof keys_);
  return true;
}

void FakeBackend::ReleaseAllKeys() { std::memset(keys_, 0, sizeof keys_); }

bool FakeBackend::GetPad(int index, PadDesc* out) {
  if (index < 0 || index >= PadCount()) return false;
  *out = pads_[static_cast<size_t>(index)].desc;
  return true;
}

FakeBackend::Pad* FakeBackend::Find(const Guid& g) {
  for (Pad& p : pads_)
    if (p.desc.instance == g) return &p;
  return nullptr;
}

bool FakeBackend::ReadPad(const Guid& instance, JoyState* out) {
  Pad* p = Find(instance);
  if (!p) return false;
  if (p->failReads > 0) {
    --p->failReads;
    return false;
  }
  *out = p->state;
  return true;
}

int FakeBackend::AttachPad(const PadDesc& desc) {
  Pad p{desc, {}, 0};
  const int32_t centre = desc.rangeMin + (desc.rangeMax - desc.rangeMin) / 2;
  int32_t* axes[6] = {&p.state.x, &p.state.y, &p.state.z, &p.state.rx, &p.state.ry, &p.state.rz};
  for (int i = 0; i < 6; ++i) *axes[i] = (desc.axisMask >> i) & 1 ? centre : 0;
  for (uint32_t& v : p.state.pov) v = kPovCentred;
  pads_.push_back(p);
  return PadCount() - 1;
}

void FakeBackend::DetachPad(const Guid& instance) {
  for (size_t i = 0; i < pads_.size(); ++i) {
    if (pads_[i].desc.instance == instance) {
      pads_.erase(pads_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

JoyState* FakeBackend::PadState(const Guid& instance) {
  Pad* p = Find(instance);
  return p ? &p->state : nullptr;
}

void FakeBackend::FailReads(const Guid& instance, int n) {
  if (Pad* p = Find(instance)) p->failReads = n;
}

PadDesc FakeBackend::MakePad(uint8_t seed, uint32_t axisMask, uint32_t povs, uint32_t buttons) {
  PadDesc d;
  std::memset(d.instance.bytes, 0, 16);
  std::memset(d.product.bytes, 0, 16);
  d.instance.bytes[0] = 0xFA;
  d.instance.bytes[15] = seed;
  d.product.bytes[0] = 0x9D;
  d.name = u"Scripted Pad ";
  d.name.push_back(static_cast<char16_t>(u'0' + seed % 10));
  d.axisMask = axisMask;
  d.povs = povs;
  d.buttons = buttons;
  return d;
}

}  // namespace dinput

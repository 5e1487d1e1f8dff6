// The SDL2 backend: keyboard state through the scancode table, pads through SDL's joystick API.
#include "platform/dinput/dinput_sdl.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "platform/dinput/dik_table.h"
#include "platform/sys/codepage.h"

namespace dinput {

uint32_t PovFromHat(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPovCentred;  // centred, or opposite directions at once
  }
}

int32_t AxisFromSdl(int16_t value) { return static_cast<int32_t>(value) + 32768; }

namespace {

uint64_t Fnv1a(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

class SdlBackend final : public Backend {
 public:
  bool Start() {
    // Pads are read in the background, as the game's devices are, even when another window
    // has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
    started_ = true;
    Scan();
    return true;
  }
  ~SdlBackend() override {
    for (Entry& e : pads_) SDL_JoystickClose(e.joy);
    if (started_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

  void Refresh() override {
    SDL_JoystickUpdate();
    Scan();
  }

  bool ReadKeyboard(void* window, uint8_t* keys) override {
    std::memset(keys, 0, kKeyboardStateSize);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return true;  // no video, no key events: all keys up
    if (!window || SDL_GetKeyboardFocus() != static_cast<SDL_Window*>(window)) return true;
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    for (int sc = 1; sc < n; ++sc) {
      if (!state[sc]) continue;
      if (uint8_t dik = DikFromScancode(sc)) keys[dik] = 0x80;
    }
    return true;
  }

  int PadCount() override { return static_cast<int>(pads_.size()); }

  bool GetPad(int index, PadDesc* out) override {
    if (index < 0 || index >= PadCount()) return false;
    *out = pads_[static_cast<size_t>(index)].desc;
    return true;
  }

  bool ReadPad(const Guid& instance, JoyState* out) override {
    for (Entry& e : pads_) {
      if (e.desc.instance != instance) continue;
      if (!SDL_JoystickGetAttached(e.joy)) return false;
      std::memset(out, 0, sizeof *out);
      int32_t* axes[6] = {&out->x, &out->y, &out->z, &out->rx, &out->ry, &out->rz};
      for (int i = 0; i < 6; ++i)
        *axes[i] = (e.desc.axisMask >> i) & 1 ? AxisFromSdl(SDL_JoystickGetAxis(e.joy, i)) : 0;
      for (int i = 0; i < 4; ++i)
        out->pov[i] = static_cast<uint32_t>(i) < e.desc.povs ? PovFromHat(SDL_JoystickGetHat(e.joy, i)) : kPovCentred;
      for (uint32_t i = 0; i < e.desc.buttons; ++i)
        out->buttons[i] = SDL_JoystickGetButton(e.joy, static_cast<int>(i)) ? 0x80 : 0;
      return true;
    }
    return false;
  }

 private:
  struct Entry {
    SDL_JoystickID id;
    SDL_Joystick* joy;
    PadDesc desc;
    std::string path;
  };

  // Keeps one opened joystick per attached device, in SDL's device order, and gives each an
  // instance identifier made from its product identifier, its device path and its rank among
  // devices with the same two, so the same pad in the same port is found again next run.
  void Scan() {
    std::vector<Entry> now;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      Entry e{};
      bool have = false;
      for (Entry& old : pads_) {
        if (old.joy && old.id == id) {
          e = old;
          old.joy = nullptr;
          have = true;
          break;
        }
      }
      if (!have) {
        SDL_Joystick* j = SDL_JoystickOpen(i);
        if (!j) continue;
        e.id = id;
        e.joy = j;
        const SDL_JoystickGUID g = SDL_JoystickGetGUID(j);
        std::memcpy(e.desc.product.bytes, g.data, 16);
        const char* name = SDL_JoystickName(j);
        e.desc.name = sys::Utf8ToUtf16(name ? name : "");
        const char* path = SDL_JoystickPath(j);
        e.path = path ? path : "";
        const int axes = SDL_JoystickNumAxes(j), hats = SDL_JoystickNumHats(j), buttons = SDL_JoystickNumButtons(j);
        e.desc.axisMask = (1u << (axes < 0 ? 0 : axes > 6 ? 6 : axes)) - 1;
        e.desc.povs = static_cast<uint32_t>(hats < 0 ? 0 : hats > 4 ? 4 : hats);
        e.desc.buttons = static_cast<uint32_t>(buttons < 0 ? 0 : buttons > 32 ? 32 : buttons);
      }
      uint32_t rank = 0;
      for (const Entry& o : now)
        if (o.desc.product == e.desc.product && o.path == e.path) ++rank;
      uint64_t h1 = 0xCBF29CE484222325ull, h2 = 0x84222325CBF29CE4ull;
      for (uint64_t* h : {&h1, &h2}) {
        *h = Fnv1a(*h, e.desc.product.bytes, 16);
        *h = Fnv1a(*h, e.path.data(), e.path.size());
        *h = Fnv1a(*h, &rank, sizeof rank);
      }
      std::memcpy(e.desc.instance.bytes, &h1, 8);
      std::memcpy(e.desc.instance.bytes + 8, &h2, 8);
      now.push_back(e);
    }
    for (Entry& old : pads_)
      if (old.joy) SDL_JoystickClose(old.joy);
    pads_ = std::move(now);
  }

  bool started_ = false;
  std::vector<Entry> pads_;
};

}  // namespace

std::shared_ptr<Backend> CreateSdlBackend() {
  auto b = std::make_shared<SdlBackend>();
  if (!b->Start()) return nullptr;
  return b;
}

}  // namespace dinput

// The keyboard and game pads, shaped like the DirectInput 8 calls the framework makes: one input
// object that lists the attached game controllers and creates devices by identifier; devices with
// a data format (the 256-byte keyboard state or the 80-byte joystick state), a cooperative level
// for a window, acquire, poll and state reads, capabilities, object lists and the range and
// key-name properties; results as DirectInput's codes.
//
// Where the state comes from is a backend (dinput_backend.h): SDL2's keyboard state and joystick
// interface for the game, a scripted backend for tests. The keyboard reads as all keys up while
// the window it was given does not have the keyboard focus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dinput {

using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFalse = 1;  // success, but nothing to do (already acquired, say)
constexpr Result kErrNotImplemented = static_cast<Result>(0x80004001u);
constexpr Result kErrNotFound = static_cast<Result>(0x80070002u);
constexpr Result kErrNotAcquired = static_cast<Result>(0x8007000Cu);
constexpr Result kErrNotInitialized = static_cast<Result>(0x80070015u);
constexpr Result kErrInputLost = static_cast<Result>(0x8007001Eu);
constexpr Result kErrInvalidParam = static_cast<Result>(0x80070057u);
constexpr Result kErrAcquired = static_cast<Result>(0x800700AAu);
constexpr Result kErrDeviceNotReg = static_cast<Result>(0x80040154u);
constexpr Result kErrUnplugged = static_cast<Result>(0x80040209u);

inline bool Failed(Result r) { return r < 0; }

struct Guid {
  uint8_t bytes[16];
  bool operator==(const Guid& o) const;
  bool operator!=(const Guid& o) const { return !(*this == o); }
};
// The system keyboard's identifier.
extern const Guid kGuidSysKeyboard;

// Device classes for EnumDevices.
constexpr uint32_t kClassAll = 0;
constexpr uint32_t kClassKeyboard = 3;
constexpr uint32_t kClassGameController = 4;
// Device types in DeviceInstance::type (low byte).
constexpr uint32_t kTypeKeyboard = 0x13;
constexpr uint32_t kTypeGamepad = 0x15;

// Cooperative-level flags.
constexpr uint32_t kCoopExclusive = 0x01;
constexpr uint32_t kCoopNonExclusive = 0x02;
constexpr uint32_t kCoopForeground = 0x04;
constexpr uint32_t kCoopBackground = 0x08;

enum class DataFormat { kNone, kKeyboard, kJoystick };
constexpr uint32_t kKeyboardStateSize = 256;

// The joystick state in the joystick data format: axes in 0..65535 (centre 32767 or 32768),
// point-of-view directions in hundredths of a degree clockwise from up (0xFFFFFFFF centred),
// buttons with bit 7 set while down.
struct JoyState {
  int32_t x, y, z, rx, ry, rz;
  int32_t slider[2];
  uint32_t pov[4];
  uint8_t buttons[32];
};
static_assert(sizeof(JoyState) == 80, "the joystick state is 80 bytes");
constexpr uint32_t kOfsX = 0, kOfsY = 4, kOfsZ = 8, kOfsRx = 12, kOfsRy = 16, kOfsRz = 20;
constexpr uint32_t kOfsSlider0 = 24, kOfsSlider1 = 28;
constexpr uint32_t OfsPov(uint32_t n) { return 32 + 4 * n; }
constexpr uint32_t OfsButton(uint32_t n) { return 48 + n; }
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;
constexpr int32_t kAxisMin = 0, kAxisMax = 65535;

constexpr size_t kNameChars = 260;
struct DeviceInstance {
  Guid instance;  // this device in this port; the same across runs
  Guid product;
  uint32_t type;
  char16_t instanceName[kNameChars];
  char16_t productName[kNameChars];
};

struct Caps {
  uint32_t type;
  uint32_t axes;
  uint32_t buttons;
  uint32_t povs;
  bool attached;
};

enum class ObjectKind { kXAxis, kYAxis, kZAxis, kRxAxis, kRyAxis, kRzAxis, kSlider, kPov, kButton, kKey };
struct ObjectInstance {
  ObjectKind kind;
  uint32_t offset;  // in the device's data format
  char16_t name[kNameChars];
};

class Backend;
class Device;
class Input;

// Creates the input object over a backend; null takes the default one (SetDefaultBackend, else
// SDL2). kErrNotInitialized when the backend cannot start.
Result Create(Input** out, std::shared_ptr<Backend> backend = nullptr);
// The backend Create takes when given none (null restores SDL2). Tests script devices this way.
void SetDefaultBackend(std::shared_ptr<Backend> backend);

// The input object (one per process in the game, made at platform start-up).
class Input {
 public:
  // Enumerates the attached devices of a class; the callback returns false to stop.
  using EnumDevicesFn = bool (*)(const DeviceInstance& device, void* context);
  Result EnumDevices(uint32_t deviceClass, EnumDevicesFn fn, void* context);
  // The system keyboard (kGuidSysKeyboard) or an attached pad by its instance identifier;
  // kErrDeviceNotReg for an identifier nobody has.
  Result CreateDevice(const Guid& instance, Device** out);
  void Release();

  Backend& backend() { return *backend_; }

 private:
  friend Result Create(Input** out, std::shared_ptr<Backend> backend);
  explicit Input(std::shared_ptr<Backend> b) : backend_(std::move(b)) {}
  std::shared_ptr<Backend> backend_;
};

class Device {
 public:
  Result SetDataFormat(DataFormat format);
  // window: the window handle the device belongs to (platform/ui's native handle).
  Result SetCooperativeLevel(void* window, uint32_t flags);
  Result Acquire();
  Result Unacquire();
  Result Poll();
  // size must be that of the data format: 256 (keyboard) or sizeof(JoyState).
  Result GetDeviceState(uint32_t size, void* data);
  Result GetCapabilities(Caps* caps);
  Result GetDeviceInfo(DeviceInstance* info);
  // Lists the device's objects: keys, or axes, point-of-view controllers and buttons.
  using EnumObjectsFn = bool (*)(const ObjectInstance& object, void* context);
  Result EnumObjects(EnumObjectsFn fn, void* context);
  // The range property of the axis at an offset of the joystick format.
  Result GetRange(uint32_t offset, int32_t* min, int32_t* max);
  // The key-name property of the key at an offset of the keyboard format.
  Result GetKeyName(uint32_t offset, char16_t* name, size_t capacity);
  void Release();

 private:
  friend class Input;
  Device(std::shared_ptr<Backend> b, const Guid& g, bool keyboard) : backend_(std::move(b)), guid_(g), keyboard_(keyboard) {}
  std::shared_ptr<Backend> backend_;
  Guid guid_;
  bool keyboard_;
  DataFormat format_ = DataFormat::kNone;
  void* window_ = nullptr;
  uint32_t coop_ = 0;
  bool acquired_ = false;
};

}  // namespace dinput

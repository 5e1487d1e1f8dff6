// The Direct3D 9 object, shaped like the calls the framework makes on it: the adapters with their
// identifiers, display modes per format, the current display mode, device-type, format and
// depth-stencil checks, and device capabilities; results as Direct3D's codes.
//
// What an adapter is and what it supports comes from a backend (d3d9_backend.h): the displays and
// the OpenGL device of the machine for the game, a scripted backend for tests. Every check is
// answered here from the backend's description, so both backends answer alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace d3d9 {

using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kErrOutOfVideoMemory = static_cast<Result>(0x8876017Cu);
constexpr Result kErrWasStillDrawing = static_cast<Result>(0x8876021Cu);
constexpr Result kErrDriverInternalError = static_cast<Result>(0x88760827u);
constexpr Result kErrNotFound = static_cast<Result>(0x88760866u);
constexpr Result kErrDeviceLost = static_cast<Result>(0x88760868u);
constexpr Result kErrDeviceNotReset = static_cast<Result>(0x88760869u);
constexpr Result kErrNotAvailable = static_cast<Result>(0x8876086Au);
constexpr Result kErrInvalidCall = static_cast<Result>(0x8876086Cu);
constexpr Result kErrOutOfMemory = static_cast<Result>(0x8007000Eu);
inline bool Failed(Result r) { return r < 0; }

// The version the game asks for when it creates the object.
constexpr uint32_t kSdkVersion = 32;

// Format codes.
using Format = uint32_t;
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr Format kFmtUnknown = 0;
constexpr Format kFmtR8G8B8 = 20;
constexpr Format kFmtA8R8G8B8 = 21;
constexpr Format kFmtX8R8G8B8 = 22;
constexpr Format kFmtR5G6B5 = 23;
constexpr Format kFmtX1R5G5B5 = 24;
constexpr Format kFmtA1R5G5B5 = 25;
constexpr Format kFmtA4R4G4B4 = 26;
constexpr Format kFmtA2R10G10B10 = 35;
constexpr Format kFmtD32 = 71;
constexpr Format kFmtD24S8 = 75;
constexpr Format kFmtD24X8 = 77;
constexpr Format kFmtD24X4S4 = 79;
constexpr Format kFmtD16 = 80;
constexpr Format kFmtX4R4G4B4 = 30;
constexpr Format kFmtA8B8G8R8 = 32;
constexpr Format kFmtX8B8G8R8 = 33;
constexpr Format kFmtVertexData = 100;
constexpr Format kFmtIndex16 = 101;
constexpr Format kFmtIndex32 = 102;
constexpr Format kFmtDXT1 = FourCC('D', 'X', 'T', '1');
constexpr Format kFmtDXT2 = FourCC('D', 'X', 'T', '2');
constexpr Format kFmtDXT3 = FourCC('D', 'X', 'T', '3');
constexpr Format kFmtDXT4 = FourCC('D', 'X', 'T', '4');
constexpr Format kFmtDXT5 = FourCC('D', 'X', 'T', '5');

// Device types.
using DevType = uint32_t;
constexpr DevType kDevTypeHal = 1;
constexpr DevType kDevTypeRef = 2;
constexpr DevType kDevTypeSw = 3;

// Usages and resource types of CheckDeviceFormat.
constexpr uint32_t kUsageRenderTarget = 0x1;
constexpr uint32_t kUsageDepthStencil = 0x2;
using ResourceType = uint32_t;
constexpr ResourceType kRTypeSurface = 1;
constexpr ResourceType kRTypeTexture = 3;
constexpr ResourceType kRTypeVertexBuffer = 6;
constexpr ResourceType kRTypeIndexBuffer = 7;

// Device capability bits (Caps::devCaps) and primitive capability bits (Caps::primitiveMiscCaps).
constexpr uint32_t kDevCapsDrawPrimTlVertex = 0x00000400;
constexpr uint32_t kDevCapsHwTransformAndLight = 0x00010000;
constexpr uint32_t kDevCapsHwRasterization = 0x00080000;
constexpr uint32_t kDevCapsPureDevice = 0x00100000;
constexpr uint32_t kPTextureCapsPerspective = 0x00000001;
constexpr uint32_t kPTextureCapsPow2 = 0x00000002;
constexpr uint32_t kPTextureCapsAlpha = 0x00000004;
constexpr uint32_t kPTextureCapsSquareOnly = 0x00000020;
constexpr uint32_t kPTextureCapsMipMap = 0x00004000;
constexpr uint32_t kPMiscCapsMaskZ = 0x00000002;
constexpr uint32_t kPMiscCapsCullNone = 0x00000010;
constexpr uint32_t kPMiscCapsCullCW = 0x00000020;
constexpr uint32_t kPMiscCapsCullCCW = 0x00000040;
constexpr uint32_t VsVersion(uint32_t major, uint32_t minor) { return 0xFFFE0000u | major << 8 | minor; }
constexpr uint32_t PsVersion(uint32_t major, uint32_t minor) { return 0xFFFF0000u | major << 8 | minor; }

struct Guid {
  uint8_t bytes[16];
  bool operator==(const Guid& o) const;
  bool operator!=(const Guid& o) const { return !(*this == o); }
};

constexpr size_t kMaxDeviceIdentifierString = 512;
struct AdapterIdentifier {
  char driver[kMaxDeviceIdentifierString];       // 8-bit text
  char description[kMaxDeviceIdentifierString];  // 8-bit text, shown to the user
  char deviceName[32];
  uint32_t driverVersionLowPart;   // third and fourth 16-bit numbers of the driver version
  uint32_t driverVersionHighPart;  // first and second
  uint32_t vendorId, deviceId, subSysId, revision;
  Guid deviceIdentifier;  // the same for two adapters of the same kind with the same driver
  uint32_t whqlLevel;
};

struct DisplayMode {
  uint32_t width, height;
  uint32_t refreshRate;  // Hz, 0 when unknown
  Format format;
};

struct Caps {
  DevType deviceType;
  uint32_t adapterOrdinal;
  uint32_t caps, caps2, caps3;
  uint32_t presentationIntervals;
  uint32_t cursorCaps;
  uint32_t devCaps;
  uint32_t primitiveMiscCaps;
  uint32_t rasterCaps;
  uint32_t zCmpCaps, srcBlendCaps, destBlendCaps, alphaCmpCaps, shadeCaps;
  uint32_t textureCaps, textureFilterCaps, cubeTextureFilterCaps, volumeTextureFilterCaps;
  uint32_t textureAddressCaps, volumeTextureAddressCaps;
  uint32_t lineCaps;
  uint32_t maxTextureWidth, maxTextureHeight;  // texels
  uint32_t maxVolumeExtent;
  uint32_t maxTextureRepeat, maxTextureAspectRatio, maxAnisotropy;
  float maxVertexW;
  uint32_t stencilCaps, fvfCaps, textureOpCaps;
  uint32_t maxTextureBlendStages, maxSimultaneousTextures;
  uint32_t vertexProcessingCaps;
  uint32_t maxActiveLights, maxUserClipPlanes, maxVertexBlendMatrices, maxVertexBlendMatrixIndex;
  float maxPointSize;
  uint32_t maxPrimitiveCount, maxVertexIndex;
  uint32_t maxStreams, maxStreamStride;
  uint32_t vertexShaderVersion;  // VsVersion(major, minor)
  uint32_t maxVertexShaderConst;
  uint32_t pixelShaderVersion;  // PsVersion(major, minor)
};

// Behaviour flags of CreateDevice.
constexpr uint32_t kCreateFpuPreserve = 0x02;
constexpr uint32_t kCreateMultithreaded = 0x04;
constexpr uint32_t kCreatePureDevice = 0x10;
constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;
constexpr uint32_t kCreateMixedVertexProcessing = 0x80;

// Swap effects, present intervals and flags, multisample types.
constexpr uint32_t kSwapEffectDiscard = 1;
constexpr uint32_t kSwapEffectFlip = 2;
constexpr uint32_t kSwapEffectCopy = 3;
constexpr uint32_t kPresentIntervalDefault = 0;
constexpr uint32_t kPresentIntervalOne = 1;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;
constexpr uint32_t kPresentFlagDiscardDepthStencil = 0x2;
constexpr uint32_t kMultiSampleNone = 0;

// The window a device draws for: the platform's window (a ui::Window*) or its native handle (what
// the framework gives out as the window's handle), null for none.
using WindowHandle = void*;

struct PresentParameters {
  uint32_t backBufferWidth = 0, backBufferHeight = 0;  // never 0: the device does not read window sizes
  Format backBufferFormat = kFmtUnknown;               // unknown in a window: the desktop's
  uint32_t backBufferCount = 0;                        // 0 is taken as 1
  uint32_t multiSampleType = kMultiSampleNone;
  uint32_t multiSampleQuality = 0;
  uint32_t swapEffect = kSwapEffectDiscard;
  WindowHandle deviceWindow = nullptr;  // null: the focus window
  bool windowed = true;
  bool enableAutoDepthStencil = false;
  Format autoDepthStencilFormat = kFmtUnknown;
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRateInHz = 0;
  uint32_t presentationInterval = kPresentIntervalDefault;
};

class Backend;
class Device;

// The Direct3D 9 object (one per process in the game, made at platform start-up).
class Direct3D9 {
 public:
  uint32_t GetAdapterCount();
  // flags are accepted and ignored (no identifier needs a network look-up here).
  Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* out);
  // The full-screen display modes of an adapter in one format, listed by EnumAdapterModes from 0.
  uint32_t GetAdapterModeCount(uint32_t adapter, Format format);
  Result EnumAdapterModes(uint32_t adapter, Format format, uint32_t mode, DisplayMode* out);
  // The adapter's current (desktop) mode.
  Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out);
  // Whether a device can show the display format with the back-buffer format, windowed (on the
  // current desktop format) or full screen (in a display mode of that format).
  Result CheckDeviceType(uint32_t adapter, DevType type, Format displayFormat, Format backBufferFormat,
                         bool windowed);
  // Whether a resource of a format can be made with the usage while the display has adapterFormat.
  Result CheckDeviceFormat(uint32_t adapter, DevType type, Format adapterFormat, uint32_t usage,
                           ResourceType rtype, Format checkFormat);
  Result CheckDepthStencilMatch(uint32_t adapter, DevType type, Format adapterFormat, Format renderTargetFormat,
                                Format depthStencilFormat);
  Result GetDeviceCaps(uint32_t adapter, DevType type, Caps* out);
  // Creates the device of an adapter (d3d9_device.h). The behaviour flags take exactly one of
  // software, hardware or mixed vertex processing; a pure device needs hardware processing. The
  // parameters are checked and completed (a window's zero size and unknown format filled in) and
  // written back. The device holds a reference to this object while it lives.
  Result CreateDevice(uint32_t adapter, DevType type, WindowHandle focusWindow, uint32_t behaviorFlags,
                      PresentParameters* params, Device** out);
  // Counted: the object goes with its last reference; each returns the count left.
  uint32_t AddRef();
  uint32_t Release();

  Backend& backend() { return *backend_; }

 private:
  friend Direct3D9* Create(std::shared_ptr<Backend> backend);
  explicit Direct3D9(std::shared_ptr<Backend> b) : backend_(std::move(b)) {}
  std::shared_ptr<Backend> backend_;
  uint32_t refs_ = 1;
};

// Makes the object over a backend (null: the default one, see SetDefaultBackend). Null when the
// backend has no adapter at all: no display and no OpenGL means no Direct3D.
Direct3D9* Create(std::shared_ptr<Backend> backend = nullptr);
// As the system's creation function: Create with the default backend; null for another version.
Direct3D9* Direct3DCreate9(uint32_t sdkVersion);
// The backend Create takes when given none (null restores the OpenGL one).
void SetDefaultBackend(std::shared_ptr<Backend> backend);

}  // namespace d3d9

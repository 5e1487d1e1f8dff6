// Scripted adapters for tests.
#include "platform/d3d9/d3d9_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/d3d9_text.h"

namespace d3d9 {

// Plays the part of the Direct3D 9 layer in memory, so tests can choose the adapters, force
// results and read back what was asked. Descriptions go in through Add, and the index it returns
// is the adapter number CreateDeviceBackend later takes. A device sends its calls through Record,
// which takes a scripted or default result from the shared FakeDeviceLog and appends the call to
// it. On success the device updates its own store of objects, keyed by serial, and uploads, clears
// and readbacks work on real bytes there. Open must succeed before the back buffer exists.
uint32_t FakeBackend::Add(const AdapterDesc& desc) {
  adapters_.push_back(desc);
  return static_cast<uint32_t>(adapters_.size() - 1);
}

void FakeBackend::AddModes(AdapterDesc* desc, Format format, const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  for (const auto& s : sizes) desc->modes.push_back(DisplayMode{s.first, s.second, 60, format});
}

// Drops every entry with this format and size, whatever its refresh rate. When nothing matches,
// the list stays as it was.
void FakeBackend::RemoveModes(AdapterDesc* desc, Format format, uint32_t width, uint32_t height) {
  auto& m = desc->modes;
  m.erase(std::remove_if(m.begin(), m.end(),
                         [&](const DisplayMode& d) { return d.format == format && d.width == width && d.height == height; }),
          m.end());
}

// Builds a complete adapter that a test can alter before passing it to Add. The seed goes into the
// driver name, the device name and the identifier bytes, so adapters with different small seeds
// can be told apart.
AdapterDesc FakeBackend::MakeAdapter(const std::string& description, uint8_t seed) {
  AdapterDesc d;
  std::snprintf(d.identifier.driver, sizeof d.identifier.driver, "fake%u.drv", seed);
  std::snprintf(d.identifier.description, sizeof d.identifier.description, "%s", description.c_str());
  std::snprintf(d.identifier.deviceName, sizeof d.identifier.deviceName, "\\\\.\\DISPLAY%u", seed);
  d.identifier.driverVersionHighPart = 6u << 16 | 14u;
  d.identifier.driverVersionLowPart = 10u << 16 | 8512u;
  // Seed 1 gives bytes 17 to 32 and seed 2 gives 33 to 48. The cast wraps at 256, so seeds 16
  // apart share the same bytes.
  for (int i = 0; i < 16; ++i) d.identifier.deviceIdentifier.bytes[i] = static_cast<uint8_t>(seed * 16 + i + 1);
  // This mode is also in the list built below, so the desktop mode can be found among the
  // adapter's modes.
  d.current = DisplayMode{1280, 1024, 60, kFmtX8R8G8B8};
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 1024}};
  AddModes(&d, kFmtX8R8G8B8, sizes);
  AddModes(&d, kFmtR5G6B5, sizes);
  d.textureFormats = DeviceTextureFormats();
  d.renderTargetFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5, kFmtA2R10G10B10};
  d.depthFormats = {kFmtD24S8, kFmtD24X8, kFmtD16};
  SetDeviceCaps(&d.caps);
  // Set after SetDeviceCaps so that these limits win over whatever it filled in.
  d.caps.maxTextureWidth = d.caps.maxTextureHeight = 2048;
  d.caps.maxTextureAspectRatio = 2048;
  return d;
}

}  // namespace d3d9

// ---- Fake devices -----------------------------------------------------------------------------

namespace d3d9 {

namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// The parameters an Open or a Reset records.
std::string ParamsText(const PresentParameters& p) {
  // The depth format is printed as 0 when automatic depth is off, so a leftover value in that
  // field doesn't show up in the log text.
  return Sprintf("%ux%u fmt %u depth %u windowed %d interval %s", p.backBufferWidth, p.backBufferHeight,
                 p.backBufferFormat, p.enableAutoDepthStencil ? p.autoDepthStencilFormat : 0, p.windowed ? 1 : 0,
                 Hex(p.presentationInterval).c_str());
}

// Depth surfaces keep only their size and format, with no pixel bytes. Their kind makes
// TargetBytes turn them away.
FakeDevice::Storage DepthStorage(uint32_t width, uint32_t height, Format format) {
  FakeDevice::Storage d;
  d.kind = FakeDevice::Storage::kDepthStencil;
  d.width = width;
  d.height = height;
  d.format = format;
  return d;
}
// A colour of a clear in a target's format, as the bytes of one pixel.
void PixelOf(Format f, uint32_t argb, uint8_t* out) {
  // Shifts bind tighter than the mask here, so each channel comes out as 0 to 255.
  const uint32_t a = argb >> 24, r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
  uint32_t v = 0;
  switch (f) {
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
      v = argb;
      break;
    case kFmtA2R10G10B10:
      // Scales 8 bits to 10 by ratio, so 255 becomes exactly 1023 and 128 becomes 513. Alpha keeps
      // only its top two bits.
      v = (a >> 6) << 30 | (r * 1023 / 255) << 20 | (g * 1023 / 255) << 10 | (b * 1023 / 255);
      break;
    case kFmtR5G6B5:
      // Low bits are dropped: 0xFFFF8000 gives red 31, green 32 and blue 0, which packs to 0xFC00.
      v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
      break;
    default:
      break;
  }
  // Writes the lowest byte first, so 0xFC00 is stored as 00 FC. A format the switch doesn't handle
  // yields zero bytes, and out must have room for the format's full pixel size.
  const uint32_t n = FormatBits(f) / 8;
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::string> FakeDeviceLog::Lines() const {
  std::vector<std::string> out;
  for (const FakeCall& c : calls) out.push_back(c.name + "(" + c.args + ") = " + Hex(static_cast<uint32_t>(c.result)));
  return out;
}

std::vector<std::string> FakeDeviceLog::Names() const {
  std::vector<std::string> out;
  for (const FakeCall& c : calls) out.push_back(c.name);
  return out;
}

// Queues results behind those already waiting for the same call name. Scripting Present twice
// makes the next two Present calls return that result, and the third goes back to kOk.
void FakeDeviceLog::Script(const std::string& name, Result result, int times) {
  for (int i = 0; i < times; ++i) script_[name].push_back(result);
}

// Uses up one queued result per call. Names are matched exactly, so a script only works with the
// strings the device passes to Record.
Result FakeDeviceLog::Answer(const std::string& name) {
  auto it = script_.find(name);
  if (it == script_.end() || it->second.empty()) return kOk;
  const Result r = it->second.front();
  it->second.pop_front();
  return r;
}

FakeDevice::FakeDevice(std::shared_ptr<FakeDeviceLog> log) : log_(std::move(log)) {}

FakeDevice::~FakeDevice() {
  // Another device may have been opened on the same log since, and its pointer must not be cleared
  // by this one going away.
  if (log_->device == this) log_->device = nullptr;
}

const FakeDevice::Storage* FakeDevice::Find(uint32_t serial) const {
  auto it = objects_.find(serial);
  return it == objects_.end() ? nullptr : &it->second;
}

// Failed calls are logged as well, with the result they got. Callers check the returned result
// before touching their own state, so a scripted failure leaves the device unchanged.
Result FakeDevice::Record(const std::string& name, const std::string& args, std::vector<uint8_t> data) {
  const Result r = log_->Answer(name);
  log_->calls.push_back(FakeCall{name, args, r, std::move(data)});
  return r;
}

// The scripted result is used up but ignored, because destruction can't fail. An unknown serial is
// logged and otherwise does nothing.
void FakeDevice::Forget(const std::string& name, uint32_t serial) {
  Record(name, Sprintf("%u", serial));
  objects_.erase(serial);
}

// Replaces the back buffer with a zeroed one, so earlier pixels don't survive a Reset. It is
// stored as a one-level texture, which lets Clear and ReadTarget treat it like any other render
// target.
void FakeDevice::MakeBackBuffer(const PresentParameters& p) {
  Storage bb;
  bb.kind = Storage::kTexture;
  bb.spec = TextureSpec{p.backBufferWidth, p.backBufferHeight, 1, p.backBufferFormat, kUsageRenderTarget, kPoolDefault};
  bb.levels.assign(1, std::vector<uint8_t>(FormatPitch(p.backBufferFormat, p.backBufferWidth) * p.backBufferHeight));
  objects_[kBackBufferSerial] = std::move(bb);
  // Erased first so that a Reset without automatic depth doesn't keep the surface from the
  // previous parameters.
  objects_.erase(kAutoDepthSerial);
  if (p.enableAutoDepthStencil)
    objects_[kAutoDepthSerial] = DepthStorage(p.backBufferWidth, p.backBufferHeight, p.autoDepthStencilFormat);
}

// The log points at this device only after success. The window handle is not used.
Result FakeDevice::Open(const PresentParameters& p, uint32_t flags, WindowHandle) {
  const Result r = Record("Open", ParamsText(p) + " flags " + Hex(flags));
  if (Failed(r)) return r;
  params_ = p;
  MakeBackBuffer(p);
  log_->device = this;
  return kOk;
}

// A failed Reset keeps the old parameters and back buffer. A successful one replaces the back
// buffer and automatic depth surface but leaves other objects in place.
Result FakeDevice::Reset(const PresentParameters& p) {
  const Result r = Record("Reset", ParamsText(p));
  if (Failed(r)) return r;
  params_ = p;
  MakeBackBuffer(p);
  return kOk;
}

Result FakeDevice::CreateTexture(uint32_t serial, const TextureSpec& s) {
  const Result r = Record("CreateTexture", Sprintf("%u %ux%u levels %u fmt %s usage %s pool %u", serial, s.width, s.height,
                                                s.levels, Hex(s.format).c_str(), Hex(s.usage).c_str(), s.pool));
  if (Failed(r)) return r;
  Storage t;
  t.kind = Storage::kTexture;
  t.spec = s;
  // Each level halves both sides but never goes below 1, so 8x2 with four levels gives 8x2, 4x1,
  // 2x1 and 1x1.
  for (uint32_t l = 0; l < s.levels; ++l) {
    const uint32_t w = std::max(1u, s.width >> l), h = std::max(1u, s.height >> l);
    t.levels.emplace_back(FormatPitch(s.format, w) * FormatRows(s.format, h), 0);
  }
  objects_[serial] = std::move(t);
  return kOk;
}

void FakeDevice::DestroyTexture(uint32_t serial) { Forget("DestroyTexture", serial); }

// Here data points at the first row of the rectangle, not of the level, and pitch is the distance
// between source rows.
Result FakeDevice::UploadTexture(uint32_t serial, uint32_t level, const Rect& rect, const void* data, uint32_t pitch) {
  auto it = objects_.find(serial);
  // An unknown serial or level is logged with its own text and copies nothing, but still returns
  // the scripted or default result.
  if (it == objects_.end() || level >= it->second.levels.size()) return Record("UploadTexture", "unknown object");
  Storage& t = it->second;
  const Format f = t.spec.format;
  const uint32_t w = std::max(1u, t.spec.width >> level);
  const uint64_t dstPitch = FormatPitch(f, w);
  const bool dxt = IsDxt(f);
  // DXT data is addressed in 4x4 blocks, so rows and columns are counted in blocks. A DXT1
  // rectangle from 4,4 to 8,8 starts at block row 1, byte 8, and covers one row of 8 bytes.
  const uint32_t top = dxt ? rect.top / 4 : rect.top, rows = FormatRows(f, rect.bottom) - top;
  const uint64_t left = dxt ? static_cast<uint64_t>(rect.left / 4) * (f == kFmtDXT1 ? 8 : 16)
                            : static_cast<uint64_t>(rect.left) * (FormatBits(f) / 8);
  const uint64_t rowBytes = FormatPitch(f, rect.right) - left;
  // Rows are packed without the caller's padding, so the logged data holds just the rectangle's
  // bytes and doesn't depend on the source pitch.
  std::vector<uint8_t> bytes;
  for (uint32_t y = 0; y < rows; ++y) {
    const auto* src = static_cast<const uint8_t*>(data) + static_cast<uint64_t>(y) * pitch;
    bytes.insert(bytes.end(), src, src + rowBytes);
  }
  const Result r = Record("UploadTexture", Sprintf("%u level %u rect %d,%d,%d,%d pitch %u", serial, level, rect.left,
                                                rect.top, rect.right, rect.bottom, pitch),
                          bytes);
  if (Failed(r)) return r;
  // Runs after Record, so a scripted failure logs the data but leaves the level as it was.
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(t.levels[level].data() + (top + y) * dstPitch + left, bytes.data() + y * rowBytes, rowBytes);
  return kOk;
}

Result FakeDevice::CreateDepthStencil(uint32_t serial, uint32_t width, uint32_t height, Format format) {
  const Result r = Record("CreateDepthStencil", Sprintf("%u %ux%u fmt %u", serial, width, height, format));
  if (Failed(r)) return r;
  objects_[serial] = DepthStorage(width, height, format);
  return kOk;
}

void FakeDevice::DestroyDepthStencil(uint32_t serial) { Forget("DestroyDepthStencil", serial); }

Result FakeDevice::CreateBuffer(uint32_t serial, bool index, uint32_t size, uint32_t usage, Pool pool) {
  const Result r = Record("CreateBuffer", Sprintf("%u %s %u usage %s pool %u", serial, index ? "index" : "vertex", size,
                                               Hex(usage).c_str(), pool));
  if (Failed(r)) return r;
  Storage b;
  b.kind = Storage::kBuffer;
  b.index = index;
  b.bytes.assign(size, 0);
  objects_[serial] = std::move(b);
  return kOk;
}

void FakeDevice::DestroyBuffer(uint32_t serial) { Forget("DestroyBuffer", serial); }

// The discard flag only reaches the log; bytes outside the written range keep their old values
// either way.
Result FakeDevice::UploadBuffer(uint32_t serial, uint32_t offset, uint32_t size, const void* data, bool discard) {
  const auto* p = static_cast<const uint8_t*>(data);
  const Result r = Record("UploadBuffer", Sprintf("%u %u+%u%s", serial, offset, size, discard ? " discard" : ""),
                          std::vector<uint8_t>(p, p + size));
  if (Failed(r)) return r;
  auto it = objects_.find(serial);
  if (it != objects_.end()) std::memcpy(it->second.bytes.data() + offset, p, size);
  return kOk;
}

// Nothing is compiled: the program is kept as given, and failure comes only from the script.
Result FakeDevice::CompileProgram(uint32_t serial, const Program& program) {
  const Result r = Record("CompileProgram", Sprintf("%u %s %s", serial, program.kind == ShaderKind::kPixel ? "pixel" : "vertex",
                                                 Hex(program.version).c_str()));
  if (Failed(r)) return r;
  Storage s;
  s.kind = Storage::kProgram;
  s.program = program;
  objects_[serial] = std::move(s);
  return kOk;
}

void FakeDevice::DestroyProgram(uint32_t serial) { Forget("DestroyProgram", serial); }

// Returns null for an unknown serial, a non-texture object, or a missing or empty level, and then
// leaves width and format untouched. Otherwise the pointer leads into the stored level, so writes
// through it change the texture.
std::vector<uint8_t>* FakeDevice::TargetBytes(const TargetRef& t, uint32_t* width, Format* format) {
  auto it = objects_.find(t.object);
  if (it == objects_.end() || it->second.kind != Storage::kTexture || t.level >= it->second.levels.size()) return nullptr;
  Storage& s = it->second;
  if (s.levels[t.level].empty()) return nullptr;
  *width = std::max(1u, s.spec.width >> t.level);
  *format = s.spec.format;
  return &s.levels[t.level];
}

Result FakeDevice::Clear(const ClearCall& c, const DeviceState& state) {
  std::string args = Sprintf("flags %u color %s z %g stencil %u target %u.%u depth %u", c.flags, Hex(c.color).c_str(),
                          static_cast<double>(c.z), c.stencil, state.renderTarget.object, state.renderTarget.level,
                          state.depthStencil);
  for (uint32_t i = 0; i < c.rectCount; ++i)
    args += Sprintf(" [%d,%d,%d,%d]", c.rects[i].left, c.rects[i].top, c.rects[i].right, c.rects[i].bottom);
  const Result r = Record("Clear", args);
  // Depth and stencil clears end here and exist only in the log, since those surfaces have no
  // bytes to fill.
  if (Failed(r) || !(c.flags & kClearTarget)) return r;
  uint32_t w = 0;
  Format f = kFmtUnknown;
  std::vector<uint8_t>* px = TargetBytes(state.renderTarget, &w, &f);
  if (!px) return r;
  const uint32_t bpp = FormatBits(f) / 8;
  uint8_t pixel[4] = {};
  PixelOf(f, c.color, pixel);
  // Only the listed rectangles are painted, so a call with none changes no pixels. With a 640-wide
  // 32-bit target, x 3 and y 2 land at byte (2 * 640 + 3) * 4 = 5132.
  for (uint32_t i = 0; i < c.rectCount; ++i)
    for (int32_t y = c.rects[i].top; y < c.rects[i].bottom; ++y)
      for (int32_t x = c.rects[i].left; x < c.rects[i].right; ++x)
        std::memcpy(px->data() + (static_cast<uint64_t>(y) * w + x) * bpp, pixel, bpp);
  return r;
}

// Keeps a snapshot of the call and the state, so a test can inspect a draw after the caller has
// changed or freed its arrays.
Result FakeDevice::Draw(const DrawCall& c, const DeviceState& state) {
  std::vector<uint8_t> data;
  DrawRecord d{c, state, {}, {}, {}, {}, {}};
  d.elements.assign(state.elements, state.elements + state.elementCount);
  d.vsConstants.assign(state.vsConstants, state.vsConstants + kMaxVertexShaderConstants * 4);
  d.psConstants.assign(state.psConstants, state.psConstants + kMaxPixelShaderConstants * 4);
  // The copied state still points at the caller's arrays. Their contents are now in the record's
  // own vectors, so the pointers are cleared to stop later use.
  d.state.elements = nullptr;
  d.state.vsConstants = d.state.psConstants = nullptr;
  if (c.up) {
    const auto* v = static_cast<const uint8_t*>(c.upVertices);
    const auto* i = static_cast<const uint8_t*>(c.upIndices);
    // Copies just the vertices the draw may use: minIndex 4, three vertices and stride 20 take
    // bytes 80 to 139. Indices are not rebased, so index 4 refers to the first copied vertex.
    d.upVertices.assign(v + static_cast<uint64_t>(c.minIndex) * c.upStride,
                        v + (static_cast<uint64_t>(c.minIndex) + c.numVertices) * c.upStride);
    d.upIndices.assign(i, i + static_cast<uint64_t>(c.indexCount) * (c.upIndexFormat == kFmtIndex16 ? 2 : 4));
    // The log gets vertices followed by indices in one block, copied before the record is moved
    // into draws_.
    data = d.upVertices;
    data.insert(data.end(), d.upIndices.begin(), d.upIndices.end());
  }
  const std::string args =
      c.up ? Sprintf("up type %u prims %u min %u n %u stride %u fmt %u vs %u ps %u", c.type, c.primitiveCount, c.minIndex,
                  c.numVertices, c.upStride, c.upIndexFormat, state.vertexProgram, state.pixelProgram)
           : Sprintf("type %u prims %u base %d min %u n %u start %u ib %u vs %u ps %u", c.type, c.primitiveCount,
                  c.baseVertex, c.minIndex, c.numVertices, c.startIndex, state.indexBuffer, state.vertexProgram,
                  state.pixelProgram);
  // A failed draw appears in the log but not in draws_.
  const Result r = Record("Draw", args, std::move(data));
  if (!Failed(r)) draws_.push_back(std::move(d));
  return r;
}

void FakeDevice::BeginScene() { Record("BeginScene", ""); }
void FakeDevice::EndScene() { Record("EndScene", ""); }

Result FakeDevice::Present() {
  const Result r = Record("Present", "");
  // Counts successful presents only; the log has the failed ones too.
  if (!Failed(r)) ++presents_;
  return r;
}

Result FakeDevice::ReadTarget(const TargetRef& t, uint32_t width, uint32_t height, Format format, void* out,
                              uint32_t pitch) {
  const Result r = Record("ReadTarget", Sprintf("%u.%u %ux%u fmt %u pitch %u", t.object, t.level, width, height, format, pitch));
  if (Failed(r)) return r;
  const uint64_t bytes = static_cast<uint64_t>(pitch) * height;
  // Bytes set by the test take priority over stored pixels. They are looked up by object alone, so
  // each level of that object reads the same.
  auto scripted = log_->targetBytes.find(t.object);
  if (scripted != log_->targetBytes.end()) {
    // Zeroed first, so scripted data shorter than the request leaves zeros at the end; longer data
    // is cut off.
    std::memset(out, 0, bytes);
    std::memcpy(out, scripted->second.data(), std::min<uint64_t>(bytes, scripted->second.size()));
    return kOk;
  }
  uint32_t w = 0;
  Format f = kFmtUnknown;
  const std::vector<uint8_t>* px = TargetBytes(t, &w, &f);
  // A target without enough bytes reads as zeros and still succeeds.
  if (px && px->size() >= bytes)
    std::memcpy(out, px->data(), bytes);
  else
    std::memset(out, 0, bytes);
  return kOk;
}

void FakeDevice::EvictManagedResources() { Record("EvictManagedResources", ""); }

// Lists what differs from the defaults as space-separated text, such as "rs7=0 tex0=5", and
// returns an empty string when nothing does. autoDepth is needed because the default depth test
// setting depends on it.
std::string ChangedStates(const DeviceState& s, bool autoDepth) {
  std::string out;
  auto add = [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  for (uint32_t i = 0; i < kRenderStateCount; ++i)
    if (s.render[i] != DefaultRenderState(i, autoDepth)) add(Sprintf("rs%u=%u", i, s.render[i]));
  // Direct3D 9 numbers sampler and stage states from 1, so slot 0 is skipped here and in the stage
  // loop.
  for (uint32_t i = 0; i < kMaxSamplers; ++i)
    for (uint32_t j = 1; j < kSamplerStateCount; ++j)
      if (s.sampler[i][j] != DefaultSamplerState(j)) add(Sprintf("ss%u.%u=%u", i, j, s.sampler[i][j]));
  for (uint32_t i = 0; i < kMaxStages; ++i)
    for (uint32_t j = 1; j < kStageStateCount; ++j)
      if (s.stage[i][j] != DefaultTextureStageState(i, j)) add(Sprintf("ts%u.%u=%u", i, j, s.stage[i][j]));
  for (uint32_t i = 0; i < kMaxSamplers; ++i)
    if (s.texture[i]) add(Sprintf("tex%u=%u", i, s.texture[i]));
  return out;
}

// Null stands for a refused device or an adapter index that was never added. Devices from one
// backend share its log, so their calls are recorded in one sequence.
std::unique_ptr<DeviceBackend> FakeBackend::CreateDeviceBackend(uint32_t adapter) {
  if (refuseDevices || adapter >= adapters_.size()) return nullptr;
  return std::make_unique<FakeDevice>(log_);
}

}  // namespace d3d9

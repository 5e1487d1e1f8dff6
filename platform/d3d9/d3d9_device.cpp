// The device's front end: argument checks, every state, memory copies of lockable resources,
// reference counts and bindings, loss and reset. The backend only draws (or records).
#include "platform/d3d9/d3d9_device.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_device_backend.h"
#include "platform/d3d9/d3d9_program.h"

namespace d3d9 {

namespace {

// No single resource of the game comes near this; a request above it is refused as a failed
// allocation would be, before anything is allocated.
constexpr uint64_t kMaxObjectBytes = 1ull << 30;

// Atomic, so the hook can be set on one thread and read on another without a lock. It starts null,
// and CreateShader refuses token streams for as long as it is.
std::atomic<ShaderTranslator> g_translator{nullptr};

bool Has(const std::vector<Format>& v, Format f) { return std::find(v.begin(), v.end(), f) != v.end(); }

// Size of one side at a mip level: halved per level, rounded down, and held at 1. A side of 20
// gives 20, 10, 5, 2, 1, 1 and so on. Shifting a 32-bit value by 32 or more is undefined, hence
// the separate case.
uint32_t LevelSize(uint32_t size, uint32_t level) { return level >= 32 ? 1 : std::max(1u, size >> level); }

// Number of levels until the longer side has shrunk to 1. For 256x64 the loop halves 256 eight
// times, so the result is 9; the shorter side just stays at 1 for the last levels.
uint32_t FullChain(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  for (uint32_t m = std::max(w, h); m > 1; m >>= 1) ++n;
  return n;
}

bool HasStencil(Format f) { return f == kFmtD24S8 || f == kFmtD24X4S4; }

// Indices consumed by a number of primitives: 10 triangles take 30 as a list but 12 as a strip or
// fan. Computed in 64 bits so that 3 * n cannot wrap. An unknown type gives 0, which both draw
// calls turn into an invalid call.
uint64_t IndexCount(PrimitiveType type, uint32_t prims) {
  const uint64_t n = prims;
  switch (type) {
    case kPtPointList:
      return n;
    case kPtLineList:
      return 2 * n;
    case kPtLineStrip:
      return n + 1;
    case kPtTriangleList:
      return 3 * n;
    case kPtTriangleStrip:
    case kPtTriangleFan:
      return n + 2;
    default:
      return 0;
  }
}

// Resizes a memory copy; false (nothing allocated) when it cannot be had.
bool Allocate(std::vector<uint8_t>* v, uint64_t bytes) {
  // Tested on the 64-bit value, before the cast to size_t, so a huge request cannot be cut down to
  // a small one where size_t has 32 bits.
  if (bytes > kMaxObjectBytes) return false;
  try {
    // Zero fills the copy as well as sizing it, so a lock of a new resource shows zeros and not
    // leftover heap contents.
    v->assign(static_cast<size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Checks a lock rectangle against a level; DXT rectangles must lie on whole 4x4 blocks.
bool LockArea(Format f, uint32_t w, uint32_t h, const Rect* rect, Rect* out) {
  // A null rectangle means the whole level.
  const Rect r = rect ? *rect : Rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  // Empty and inverted rectangles are refused too, so an accepted area holds at least one texel.
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom) return false;
  if (static_cast<int64_t>(r.right) > w || static_cast<int64_t>(r.bottom) > h) return false;
  if (IsDxt(f)) {
    if (r.left % 4 || r.top % 4) return false;
    // The right and bottom edges may break the block grid where they coincide with the level's own
    // edge. In a level 10 wide, right = 10 passes and right = 6 does not; a 2x2 level can still be
    // locked whole.
    if (r.right % 4 && static_cast<uint32_t>(r.right) != w) return false;
    if (r.bottom % 4 && static_cast<uint32_t>(r.bottom) != h) return false;
  }
  *out = r;
  return true;
}

// Byte offset of a rectangle's first texel (block) within a level of the given pitch.
uint64_t AreaOffset(Format f, const Rect& r, uint64_t pitch) {
  // Block formats step by rows and columns of 4x4 blocks, so the pitch here is that of one row of
  // blocks. For a DXT5 rectangle at left 8, top 4 the offset is 1 * pitch + 2 * 16; for DXT1 it is
  // 1 * pitch + 2 * 8. LockArea has already made sure both divisions are exact.
  if (IsDxt(f)) return static_cast<uint64_t>(r.top / 4) * pitch + static_cast<uint64_t>(r.left / 4) * (f == kFmtDXT1 ? 8 : 16);
  return static_cast<uint64_t>(r.top) * pitch + static_cast<uint64_t>(r.left) * (FormatBits(f) / 8);
}

}  // namespace

void SetShaderTranslator(ShaderTranslator t) { g_translator.store(t); }
ShaderTranslator GetShaderTranslator() { return g_translator.load(); }

// ---- Object -----------------------------------------------------------------------------------

Object::Object(Device* device) : device_(device), serial_(device ? device->NextSerial() : 0) {
  // The link is a plain list entry and takes no reference on the device. The device can therefore
  // go first, and its destructor uses the list to find and cut off whatever is still alive.
  if (device_) device_->Link(this);
}

Object::~Object() {
  // After MakeInert device_ is null, so an object that outlives its device does not touch the list
  // again.
  if (device_) device_->Unlink(this);
}

uint32_t Object::AddRef() { return ++refs_; }

// Gives back the count that is left. Zero does not have to mean the object is gone: a binding or
// the device's own hold can keep it. A call at zero changes nothing, so the unsigned count cannot
// wrap.
uint32_t Object::Release() {
  if (refs_ == 0) return 0;
  const uint32_t left = --refs_;
  if (left == 0) MaybeDestroy();
  return left;
}

// The one place where an object deletes itself. All three holds must be gone: the caller's
// references, the device's bindings and the device's ownership. Whoever drops a hold calls this
// afterwards and must not touch the object again; that is why Release saves its result first.
void Object::MaybeDestroy() {
  if (refs_ == 0 && binds_ == 0 && !deviceOwned_) delete this;
}

// Cuts the object off from a device that is going away, while callers may still hold references to
// it. Subclasses with backend storage override this and free the storage first, because they need
// device_ and the serial to do so.
void Object::MakeInert() {
  if (device_) device_->Unlink(this);
  device_ = nullptr;
}

Result Object::GetDevice(Device** out) {
  if (!out) return kErrInvalidCall;
  *out = device_;
  if (!device_) return kErrInvalidCall;
  // The caller receives a counted reference and has to release it. An inert object stores null and
  // fails instead.
  device_->AddRef();
  return kOk;
}

// ---- Surface ----------------------------------------------------------------------------------

Surface::Surface(Device* device, const SurfaceDesc& desc, Texture* container, uint32_t level)
    : Object(container ? nullptr : device), desc_(desc), container_(container), level_(level) {
  // A texture's level is named by its texture and lives in the texture's list entry.
  if (container) device_ = device;
}

Surface::~Surface() {
  // With device_ cleared, the storage test below and the base destructor's Unlink are both skipped
  // for a texture's level.
  if (container_) device_ = nullptr;  // never linked
  // The automatic depth surface is left out because the backend makes it in its own Open and
  // Reset, not through CreateDepthStencil. CreateDepthStencilSurface clears the usage when the
  // backend refused, which makes this test fail as well.
  if (device_ && desc_.usage == kUsageDepthStencil && serial_ != kAutoDepthSerial) device_->backend_->DestroyDepthStencil(serial_);
}

// Applies the same storage test as the destructor. Since device_ is null afterwards, the
// destructor will not destroy the backend's surface a second time. A texture's level only drops
// its pointer, as it has no list entry to remove.
void Surface::MakeInert() {
  if (!container_ && device_ && desc_.usage == kUsageDepthStencil && serial_ != kAutoDepthSerial)
    device_->backend_->DestroyDepthStencil(serial_);
  if (container_) {
    device_ = nullptr;
    return;
  }
  Object::MakeInert();
}

// A level has no count of its own in use: references taken on it are references on its texture.
// Holding one level therefore keeps the whole texture and its memory alive, and the texture's
// destructor deletes the level objects.
uint32_t Surface::AddRef() { return container_ ? container_->AddRef() : Object::AddRef(); }
uint32_t Surface::Release() { return container_ ? container_->Release() : Object::Release(); }

Result Surface::GetDesc(SurfaceDesc* out) {
  if (!out) return kErrInvalidCall;
  *out = desc_;
  return kOk;
}

Result Surface::LockRect(LockedRect* out, const Rect* rect, uint32_t flags) {
  if (container_) return container_->LockRect(level_, out, rect, flags);
  // Back buffers and depth surfaces have no memory copy, so they cannot be locked. One lock may be
  // open at a time.
  if (!device_ || !out || memory_.empty() || locked_) return kErrInvalidCall;
  if (flags & (kLockDiscard | kLockNoOverwrite)) return kErrInvalidCall;
  Rect r;
  if (!LockArea(desc_.format, desc_.width, desc_.height, rect, &r)) return kErrInvalidCall;
  const uint64_t pitch = FormatPitch(desc_.format, desc_.width);
  out->pitch = static_cast<int32_t>(pitch);
  // The pointer is to the first texel or block of the rectangle, while the pitch is that of the
  // full surface. Callers step from row to row by the pitch, whatever the rectangle's width.
  out->bits = memory_.data() + AreaOffset(desc_.format, r, pitch);
  locked_ = true;
  return kOk;
}

// Nothing is uploaded here: a surface that has a memory copy of its own has no storage in the
// backend. Locks on a texture's level go through the texture, which does upload.
Result Surface::UnlockRect() {
  if (container_) return container_->UnlockRect(level_);
  if (!locked_) return kErrInvalidCall;
  locked_ = false;
  return kOk;
}

// ---- Textures ---------------------------------------------------------------------------------

uint32_t BaseTexture::SetPriority(uint32_t priority) {
  const uint32_t old = priority_;
  // Only managed resources have a priority.
  if (auto* t = dynamic_cast<Texture*>(this); t && t->pool() == kPoolManaged) priority_ = priority;
  return old;
}

Texture::Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                 Pool pool)
    : BaseTexture(device), width_(width), height_(height), usage_(usage), format_(format), pool_(pool) {
  // The count must already be the real one, with 0 replaced by the full chain, because every
  // per-level array is sized from it. The surface slots start empty and are filled by
  // GetSurfaceLevel.
  levels_ = levels;
  surfaces_.assign(levels, nullptr);
  lockRects_.assign(levels, Rect{});
  locked_.assign(levels, 0);
  lockFlags_.assign(levels, 0);
}

Texture::~Texture() {
  // storage_ is set once the backend has accepted the texture and cleared by MakeInert, so a
  // failed creation or an inert texture asks for no destruction. This runs before the base
  // destructor, while device_ is still set.
  if (device_ && storage_) device_->backend_->DestroyTexture(serial_);
  // Levels are deleted directly, whatever their own counters say, since their references were
  // counted on the texture.
  for (Surface* s : surfaces_) delete s;
}

// The level surfaces are not in the device's list, so the device's teardown loop would miss them.
// Their device pointers have to be cleared here, or they would point to a freed device.
void Texture::MakeInert() {
  if (device_ && storage_) device_->backend_->DestroyTexture(serial_);
  storage_ = false;
  for (Surface* s : surfaces_)
    if (s) s->device_ = nullptr;
  Object::MakeInert();
}

bool Texture::HasMemory() const { return !memory_.empty(); }

// Levels lie one after another, largest first, each taking pitch times rows. With 4 bytes a texel
// and no padding, an 8x8 texture has level 1 at 256 and level 2 at 256 + 64 = 320. Passing the
// level count gives the size of the whole chain, which is how CreateTexture sizes the memory.
uint64_t Texture::LevelOffset(uint32_t level) const {
  uint64_t off = 0;
  for (uint32_t l = 0; l < level; ++l)
    off += FormatPitch(format_, LevelSize(width_, l)) * FormatRows(format_, LevelSize(height_, l));
  return off;
}

Result Texture::GetLevelDesc(uint32_t level, SurfaceDesc* out) {
  if (!out || level >= levels_) return kErrInvalidCall;
  *out = SurfaceDesc{format_, kRTypeSurface, usage_, pool_, kMultiSampleNone, 0, LevelSize(width_, level),
                     LevelSize(height_, level)};
  return kOk;
}

Result Texture::GetSurfaceLevel(uint32_t level, Surface** out) {
  if (!out || level >= levels_) return kErrInvalidCall;
  // Surfaces are made on first request and kept, so repeated calls return the same object for a
  // level. The reference handed out is taken on the texture, and releasing the surface gives it
  // back.
  if (!surfaces_[level]) {
    SurfaceDesc d;
    GetLevelDesc(level, &d);
    surfaces_[level] = new Surface(device_, d, this, level);
  }
  *out = surfaces_[level];
  AddRef();
  return kOk;
}

Result Texture::LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) {
  // Levels are locked independently, but each one once at a time. Render targets and static
  // DEFAULT textures have no memory copy and fail here.
  if (!device_ || !out || level >= levels_ || !HasMemory() || locked_[level]) return kErrInvalidCall;
  if ((flags & (kLockDiscard | kLockNoOverwrite)) && !(usage_ & kUsageDynamic)) return kErrInvalidCall;
  const uint32_t w = LevelSize(width_, level), h = LevelSize(height_, level);
  Rect r;
  if (!LockArea(format_, w, h, rect, &r)) return kErrInvalidCall;
  const uint64_t pitch = FormatPitch(format_, w);
  out->pitch = static_cast<int32_t>(pitch);
  out->bits = memory_.data() + LevelOffset(level) + AreaOffset(format_, r, pitch);
  locked_[level] = 1;
  // Rectangle and flags are kept because UnlockRect receives neither, and needs them to know which
  // area to upload and whether the lock was read-only.
  lockRects_[level] = r;
  lockFlags_[level] = flags;
  return kOk;
}

Result Texture::UnlockRect(uint32_t level) {
  if (level >= levels_ || !locked_[level]) return kErrInvalidCall;
  // Cleared before the early return, so a texture that lost its device while locked, or one
  // without backend storage, can still be unlocked with success.
  locked_[level] = 0;
  if (!device_ || !storage_ || (lockFlags_[level] & kLockReadOnly)) return kOk;
  const Rect& r = lockRects_[level];
  const uint64_t pitch = FormatPitch(format_, LevelSize(width_, level));
  // Sends just the locked rectangle. The source pointer is the one LockRect handed out, and the
  // pitch stays that of the full level so the backend can step over the texels outside the
  // rectangle.
  return device_->backend_->UploadTexture(serial_, level, r, memory_.data() + LevelOffset(level) + AreaOffset(format_, r, pitch),
                                          static_cast<uint32_t>(pitch));
}

// ---- Buffers ----------------------------------------------------------------------------------

template <class Desc>
Buffer<Desc>::~Buffer() {
  if (device_ && storage_) device_->backend_->DestroyBuffer(serial_);
}

// Frees the backend's buffer while device_ is still set, then clears storage_ so that the
// destructor does not do it again. The memory copy stays until the object itself is deleted.
template <class Desc>
void Buffer<Desc>::MakeInert() {
  if (device_ && storage_) device_->backend_->DestroyBuffer(serial_);
  storage_ = false;
  Object::MakeInert();
}

template <class Desc>
Result Buffer<Desc>::Lock(uint32_t offset, uint32_t length, void** out, uint32_t flags) {
  if (!device_ || !out || locked_) return kErrInvalidCall;
  if ((flags & (kLockDiscard | kLockNoOverwrite)) && !(desc_.usage & kUsageDynamic)) return kErrInvalidCall;
  // Must come before the subtraction below, which would wrap for an offset past the end.
  if (offset > desc_.size) return kErrInvalidCall;
  // A length of 0 means up to the end: with size 100 and offset 40 it becomes 60. At offset 100
  // nothing is left, and the next line refuses the lock. The sum there is 64-bit, so a large
  // length cannot wrap back into range.
  if (length == 0) length = desc_.size - offset;
  if (static_cast<uint64_t>(offset) + length > desc_.size || length == 0) return kErrInvalidCall;
  locked_ = true;
  // Range and flags are remembered for Unlock, which uploads exactly these bytes.
  lockOffset_ = offset;
  lockSize_ = length;
  lockFlags_ = flags;
  *out = memory_.data() + offset;
  return kOk;
}

template <class Desc>
Result Buffer<Desc>::Unlock() {
  if (!locked_) return kErrInvalidCall;
  locked_ = false;
  if (!device_ || !storage_ || (lockFlags_ & kLockReadOnly)) return kOk;
  // Writes reach the backend here, not while the buffer is locked. The last argument tells it
  // whether the lock asked to discard the old contents; read-only locks and SYSTEMMEM buffers have
  // already returned.
  return device_->backend_->UploadBuffer(serial_, lockOffset_, lockSize_, memory_.data() + lockOffset_,
                                         (lockFlags_ & kLockDiscard) != 0);
}

template <class Desc>
Result Buffer<Desc>::GetDesc(Desc* out) {
  if (!out) return kErrInvalidCall;
  *out = desc_;
  return kOk;
}

template <class Desc>
uint32_t Buffer<Desc>::SetPriority(uint32_t priority) {
  const uint32_t old = priority_;
  if (desc_.pool == kPoolManaged) priority_ = priority;
  return old;
}

// The member functions are defined in this source and not in a header, so both kinds of buffer
// must be instantiated here for other code to link against them.
template class Buffer<VertexBufferDesc>;
template class Buffer<IndexBufferDesc>;

// ---- Declarations and shaders -----------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, std::vector<VertexElement> elements)
    : Object(device), elements_(std::move(elements)) {}

Result VertexDeclaration::GetDeclaration(VertexElement* out, uint32_t* count) {
  if (!count) return kErrInvalidCall;
  // The count includes the end marker, which is not stored with the elements and is added on the
  // way out. A declaration of 3 elements reports 4. Call with a null out first to learn how much
  // room is needed.
  const uint32_t n = static_cast<uint32_t>(elements_.size() + 1);
  if (out) {
    std::copy(elements_.begin(), elements_.end(), out);
    out[n - 1] = kDeclEnd;
  }
  *count = n;
  return kOk;
}

Shader::Shader(Device* device, std::vector<uint32_t> tokens, std::unique_ptr<Program> program)
    : Object(device), tokens_(std::move(tokens)), program_(std::move(program)) {}

Shader::~Shader() {
  // A shader whose compilation failed has storage_ still false, so the backend is not asked to
  // destroy a program it does not have.
  if (device_ && storage_) device_->backend_->DestroyProgram(serial_);
}

void Shader::MakeInert() {
  if (device_ && storage_) device_->backend_->DestroyProgram(serial_);
  storage_ = false;
  Object::MakeInert();
}

Result Shader::GetFunction(void* out, uint32_t* byteSize) {
  if (!byteSize) return kErrInvalidCall;
  // Size in bytes, four per token. With a null out the call is a size query; otherwise *byteSize
  // must state the room available on entry. A shader made from a ready Program keeps no tokens and
  // reports 0.
  const uint32_t n = static_cast<uint32_t>(tokens_.size() * 4);
  if (out) {
    if (*byteSize < n) return kErrInvalidCall;
    std::memcpy(out, tokens_.data(), n);
  }
  *byteSize = n;
  return kOk;
}

// ---- Device: life -----------------------------------------------------------------------------

Device::Device(Direct3D9* d3d, const AdapterDesc* adapter, uint32_t ordinal, WindowHandle focus, uint32_t flags,
               std::unique_ptr<DeviceBackend> backend)
    : d3d_(d3d),
      adapter_(adapter),
      creation_{ordinal, kDevTypeHal, focus, flags},
      backend_(std::move(backend)),
      state_(std::make_unique<DeviceState>()) {
  // The device keeps the Direct3D9 object alive for its whole life and gives this reference back
  // as the last step of its destructor.
  d3d_->AddRef();
  software_ = (flags & kCreateSoftwareVertexProcessing) != 0;
  // Four floats per register. SetDefaults hands the data pointers of both arrays to the shared
  // state, so they must keep this size: a reallocation would leave the backend with dangling
  // pointers.
  vsConstants_.assign(kMaxVertexShaderConstants * 4, 0.0f);
  psConstants_.assign(kMaxPixelShaderConstants * 4, 0.0f);
}

Device::~Device() {
  // Bindings go first (an object only they keep alive goes with them), then everything still
  // alive is cut off from the device and its backend.
  UnbindAll();
  // Takes the head each time instead of walking the list, because MakeInert removes the object
  // from it. Objects the caller still references survive this loop without a device, and go with
  // their last Release.
  while (objects_) {
    Object* o = objects_;
    o->MakeInert();  // unlinks it
    // The back buffer and the automatic depth surface are held by this flag and not by a count.
    // Once it is dropped they are deleted, unless the caller still has references to them.
    if (o->deviceOwned_) {
      o->deviceOwned_ = false;
      o->MaybeDestroy();
    }
  }
  // Comes after the loop, since making objects inert still calls the backend to destroy their
  // storage.
  backend_.reset();
  d3d_->Release();
}

// Pushes at the front, so linking takes constant time and the list runs from the newest object to
// the oldest.
void Device::Link(Object* o) {
  o->prev_ = nullptr;
  o->next_ = objects_;
  if (objects_) objects_->prev_ = o;
  objects_ = o;
}

// An object without a predecessor is taken for the head only if the list really starts with it.
// Both links are cleared at the end, so a removed object keeps no pointers to its former
// neighbours.
void Device::Unlink(Object* o) {
  if (o->prev_)
    o->prev_->next_ = o->next_;
  else if (objects_ == o)
    objects_ = o->next_;
  if (o->next_) o->next_->prev_ = o->prev_;
  o->prev_ = o->next_ = nullptr;
}

uint32_t Device::AddRef() { return ++refs_; }

// The last reference deletes the device even while resources are alive, because they hold no
// references on it. They turn inert and fail their later calls.
uint32_t Device::Release() {
  if (refs_ == 0) return 0;
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Puts an object into a binding slot and moves the hold from the old one to the new one. A binding
// keeps an object alive without showing in the count its users see, so a game may release a
// texture that is still set.
void Device::Bind(Object** slot, Object* o) {
  // A texture's level is kept alive through its texture.
  auto owner = [](Object* x) -> Object* {
    if (auto* s = dynamic_cast<Surface*>(x); s && s->container_) return s->container_;
    return x;
  };
  Object* old = *slot;
  if (old == o) return;
  // The new object is counted before the old one is let go. When the render target moves from
  // level 0 to level 1 of a texture that has no other holder, its count runs 1, 2, 1; the other
  // order would reach 0 and delete the texture while it is being bound.
  if (o) ++owner(o)->binds_;
  *slot = o;
  if (old) {
    Object* w = owner(old);
    --w->binds_;
    // This may delete the old object, so it comes last, after the slot already holds its new
    // value.
    w->MaybeDestroy();
  }
}

// Empties the slots but leaves the serials in the shared state alone. Callers that go on using the
// device must call SetDefaults afterwards, which also binds a render target again; other code
// expects target_ not to be null.
void Device::UnbindAll() {
  for (auto& t : textures_) Bind(reinterpret_cast<Object**>(&t), nullptr);
  for (auto& s : streams_) Bind(reinterpret_cast<Object**>(&s), nullptr);
  Bind(reinterpret_cast<Object**>(&indices_), nullptr);
  Bind(reinterpret_cast<Object**>(&decl_), nullptr);
  Bind(reinterpret_cast<Object**>(&vs_), nullptr);
  Bind(reinterpret_cast<Object**>(&ps_), nullptr);
  Bind(reinterpret_cast<Object**>(&target_), nullptr);
  Bind(reinterpret_cast<Object**>(&depth_), nullptr);
}

// Zero references plus the ownership flag means that refs_ counts just what callers have taken.
// Reset relies on this to tell whether the game still holds the back buffer or the depth surface.
Surface* Device::MakeOwnedSurface(const SurfaceDesc& d) {
  auto* s = new Surface(this, d, nullptr, 0);
  s->refs_ = 0;
  s->deviceOwned_ = true;
  return s;
}

Result CompleteParameters(Direct3D9* d3d, const AdapterDesc& a, uint32_t ordinal, PresentParameters* p) {
  if (!p) return kErrInvalidCall;
  // Checks and defaults are applied to a copy, and *p is written at the very end. A refused
  // request leaves the caller's parameters as they were.
  PresentParameters q = *p;
  if (q.backBufferCount == 0) q.backBufferCount = 1;
  if (q.backBufferCount > 3) return kErrInvalidCall;
  if (q.swapEffect < kSwapEffectDiscard || q.swapEffect > kSwapEffectCopy) return kErrInvalidCall;
  if (q.multiSampleType != kMultiSampleNone) return kErrInvalidCall;
  if (q.presentationInterval != kPresentIntervalDefault && q.presentationInterval != kPresentIntervalOne &&
      q.presentationInterval != kPresentIntervalImmediate)
    return kErrInvalidCall;
  // The device never sees the window's size, so a window's back buffer is sized by the caller.
  if (q.backBufferWidth == 0 || q.backBufferHeight == 0) return kErrInvalidCall;
  // A capability of 0 is raised to 1, so the limit itself is at least one texel.
  const uint32_t maxSize = std::max<uint32_t>(a.caps.maxTextureWidth, 1);
  if (q.backBufferWidth > maxSize || q.backBufferHeight > std::max<uint32_t>(a.caps.maxTextureHeight, 1))
    return kErrInvalidCall;
  // In a window an unknown format is filled in from the desktop, and no refresh rate may be asked
  // for. Full screen, the size must instead be one of the adapter's modes and the format has to be
  // stated.
  if (q.windowed) {
    if (q.backBufferFormat == kFmtUnknown) q.backBufferFormat = a.current.format;
    if (q.fullScreenRefreshRateInHz != 0) return kErrInvalidCall;
    if (Failed(d3d->CheckDeviceType(ordinal, kDevTypeHal, a.current.format, q.backBufferFormat, true)))
      return kErrInvalidCall;
  } else {
    bool found = false;
    for (const DisplayMode& m : a.modes) {
      // A mode also fits a back buffer that differs just in having alpha bits where the mode has
      // unused ones. A 1024x768 A8R8G8B8 request with refresh rate 0 is thus met by a 1024x768
      // X8R8G8B8 mode at whatever rate it runs.
      const bool fits = m.format == q.backBufferFormat ||
                        (m.format == kFmtX8R8G8B8 && q.backBufferFormat == kFmtA8R8G8B8) ||
                        (m.format == kFmtX1R5G5B5 && q.backBufferFormat == kFmtA1R5G5B5);
      if (fits && m.width == q.backBufferWidth && m.height == q.backBufferHeight &&
          (q.fullScreenRefreshRateInHz == 0 || q.fullScreenRefreshRateInHz == m.refreshRate))
        found = true;
    }
    if (!found) return kErrInvalidCall;
  }
  // Applies to windowed and full screen alike: the format must be usable as a render target or be
  // the display's current one.
  if (!Has(a.renderTargetFormats, q.backBufferFormat) && q.backBufferFormat != a.current.format) return kErrInvalidCall;
  if (q.enableAutoDepthStencil && !Has(a.depthFormats, q.autoDepthStencilFormat)) return kErrInvalidCall;
  *p = q;
  return kOk;
}

Result Direct3D9::CreateDevice(uint32_t adapter, DevType type, WindowHandle focusWindow, uint32_t flags,
                               PresentParameters* params, Device** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a || !params) return kErrInvalidCall;
  if (type != kDevTypeHal || !a->hal) return kErrNotAvailable;
  const uint32_t vp = flags & (kCreateSoftwareVertexProcessing | kCreateHardwareVertexProcessing |
                               kCreateMixedVertexProcessing);
  // Comparing the masked bits with single values demands exactly one of the three modes. Two set
  // together match none of them and are refused, just as none at all is.
  if (vp != kCreateSoftwareVertexProcessing && vp != kCreateHardwareVertexProcessing &&
      vp != kCreateMixedVertexProcessing)
    return kErrInvalidCall;
  if ((flags & kCreatePureDevice) && vp != kCreateHardwareVertexProcessing) return kErrInvalidCall;
  // Works on a copy again, because the device may still fail to open. The completed parameters go
  // back to the caller together with the device.
  PresentParameters p = *params;
  if (Result r = CompleteParameters(this, *a, adapter, &p); Failed(r)) return r;
  std::unique_ptr<DeviceBackend> b = backend_->CreateDeviceBackend(adapter);
  if (!b) return kErrNotAvailable;
  auto* d = new Device(this, a, adapter, focusWindow, flags, std::move(b));
  if (Result r = d->Open(p); Failed(r)) {
    // Releasing the half-opened device runs its whole destructor, which deletes the surfaces Open
    // had made, closes the backend and gives back the reference on this object.
    d->Release();
    return r;
  }
  *params = p;
  *out = d;
  return kOk;
}

Result Device::Open(const PresentParameters& p) {
  // Serials 1 and 2 name the back buffer and the automatic depth surface for the backend.
  backBuffer_ = MakeOwnedSurface(
      SurfaceDesc{p.backBufferFormat, kRTypeSurface, kUsageRenderTarget, kPoolDefault, kMultiSampleNone, 0,
                  p.backBufferWidth, p.backBufferHeight});
  // The counter is set by hand on both sides of the automatic depth surface, so its serial stays
  // reserved when none is wanted. A later Reset can then create the surface under that serial
  // without clashing with another object.
  nextSerial_ = kAutoDepthSerial;
  if (p.enableAutoDepthStencil)
    autoDepth_ = MakeOwnedSurface(SurfaceDesc{p.autoDepthStencilFormat, kRTypeSurface, kUsageDepthStencil,
                                              kPoolDefault, kMultiSampleNone, 0, p.backBufferWidth,
                                              p.backBufferHeight});
  nextSerial_ = kAutoDepthSerial + 1;
  if (Result r = backend_->Open(p, creation_.behaviorFlags, creation_.focusWindow); Failed(r)) return r;
  params_ = p;
  // Runs after the backend has opened, since it binds the surfaces made above and marks all state
  // as changed for the first draw.
  SetDefaults();
  return kOk;
}

// Brings the device to its initial state, both after Open and after a successful Reset. Old
// bindings go first, then the plain values, then the render target and everything derived from it.
void Device::SetDefaults() {
  UnbindAll();
  DeviceState& s = *state_;
  // The defaults for render states depend on whether the device has an automatic depth surface, so
  // this must be settled before they are filled in.
  const bool autoDepth = autoDepth_ != nullptr;
  for (uint32_t i = 0; i < kRenderStateCount; ++i) s.render[i] = DefaultRenderState(i, autoDepth);
  // State number 0 does not name a sampler state. The setters refuse it, so its slot just stays 0;
  // the stage states below work the same way.
  for (uint32_t i = 0; i < kMaxSamplers; ++i)
    for (uint32_t j = 0; j < kSamplerStateCount; ++j) s.sampler[i][j] = j == 0 ? 0 : DefaultSamplerState(j);
  for (uint32_t i = 0; i < kMaxStages; ++i)
    for (uint32_t j = 0; j < kStageStateCount; ++j) s.stage[i][j] = j == 0 ? 0 : DefaultTextureStageState(i, j);
  std::fill(std::begin(s.texture), std::end(s.texture), 0u);
  std::fill(std::begin(s.stream), std::end(s.stream), StreamSource{0, 0, 0});
  elements_.clear();
  fvf_ = 0;
  s.fvf = 0;
  s.declaration = 0;
  s.indexBuffer = 0;
  s.indexFormat = kFmtIndex16;
  s.vertexProgram = s.pixelProgram = 0;
  software_ = (creation_.behaviorFlags & kCreateSoftwareVertexProcessing) != 0;
  s.softwareVertexProcessing = software_;
  std::fill(vsConstants_.begin(), vsConstants_.end(), 0.0f);
  std::fill(psConstants_.begin(), psConstants_.end(), 0.0f);
  // The shared state points into the device's own arrays. Constants set later are visible to the
  // backend without a copy, and the dirty ranges tell it which registers to look at.
  s.vsConstants = vsConstants_.data();
  s.psConstants = psConstants_.data();
  // Both full ranges are marked dirty, so the first clear or draw presents every constant as new,
  // zeros included.
  s.vsDirtyBegin = 0;
  s.vsDirtyEnd = kMaxVertexShaderConstants;
  s.psDirtyBegin = 0;
  s.psDirtyEnd = kMaxPixelShaderConstants;
  // The target must be bound before UpdateTarget, which reads it without a null test. The depth
  // surface may be null.
  Bind(reinterpret_cast<Object**>(&target_), backBuffer_);
  Bind(reinterpret_cast<Object**>(&depth_), autoDepth_);
  UpdateTarget();
  ResolveElements();
  inScene_ = false;
  // Each group of state has a generation number that grows when it changes, so the backend can
  // tell from the number alone whether to apply the group again. Target, viewport and layout are
  // not listed because UpdateTarget and ResolveElements have just advanced theirs.
  ++s.renderGen, ++s.samplerGen, ++s.stageGen, ++s.textureGen, ++s.streamGen, ++s.indexGen, ++s.programGen;
}

void Device::UpdateTarget() {
  DeviceState& s = *state_;
  const Surface* t = target_;
  // A texture's level is named by the texture's serial plus the level number. A target without a
  // container can be nothing but the back buffer, since it is the one standalone surface created
  // with render-target usage.
  s.renderTarget = t->container_ ? TargetRef{t->container_->serial_, t->level_} : TargetRef{kBackBufferSerial, 0};
  s.targetWidth = t->desc_.width;
  s.targetHeight = t->desc_.height;
  s.depthStencil = depth_ ? depth_->serial_ : 0;
  // A new target resets the viewport to its full area, so a caller that wants a smaller one must
  // set it after SetRenderTarget, not before.
  s.viewport = Viewport{0, 0, s.targetWidth, s.targetHeight, 0.0f, 1.0f};
  ++s.targetGen;
  ++s.viewportGen;
}

// Works out the vertex layout from whichever source is in force. A declaration wins over the FVF
// code, and at most one of fvf and declaration is nonzero in the shared state.
void Device::ResolveElements() {
  DeviceState& s = *state_;
  if (decl_) {
    elements_ = decl_->elements_;
  } else {
    uint32_t stride = 0;
    // A code that cannot be turned into elements leaves the list empty. Both draw calls refuse to
    // run without elements.
    if (!ElementsOfFvf(fvf_, &elements_, &stride)) elements_.clear();
  }
  // Taken afresh after each change, because assigning to the vector may have moved its storage.
  s.elements = elements_.data();
  s.elementCount = static_cast<uint32_t>(elements_.size());
  s.fvf = decl_ ? 0 : fvf_;
  s.declaration = decl_ ? decl_->serial_ : 0;
  ++s.layoutGen;
}

// Equal ends mean an empty range. Called once a clear or a draw has passed the state to the
// backend, so the next call reports just the registers written in between.
void Device::EmptyDirtyRanges() {
  state_->vsDirtyBegin = state_->vsDirtyEnd = 0;
  state_->psDirtyBegin = state_->psDirtyEnd = 0;
}

// Follows the loss through its stages: lost while the backend reports a cause, then not reset once
// the cause has gone. It does not return to normal by itself; that takes a successful Reset. The
// result is true in both of the bad stages.
bool Device::UpdateLoss() {
  if (backend_->LossCause())
    loss_ = Loss::kLost;
  else if (loss_ == Loss::kLost)
    loss_ = Loss::kNotReset;
  return loss_ != Loss::kNone;
}

Result Device::TestCooperativeLevel() {
  // Refreshes the stage first, so a game that polls this sees the change from lost, where it must
  // wait, to not reset, where it should call Reset.
  UpdateLoss();
  switch (loss_) {
    case Loss::kLost:
      return kErrDeviceLost;
    case Loss::kNotReset:
      return kErrDeviceNotReset;
    default:
      return kOk;
  }
}

Result Device::Reset(PresentParameters* params) {
  if (!params) return kErrInvalidCall;
  // An open scene ends here even if the Reset fails further on, so the game has to begin a new
  // one.
  inScene_ = false;
  if (backend_->LossCause()) {
    loss_ = Loss::kLost;
    return kErrDeviceLost;
  }
  // Until a Reset goes through, the device stays not reset.
  loss_ = Loss::kNotReset;
  // The game must give up its references to the back buffer and the automatic depth surface first,
  // because both are about to change size and format. Bindings do not count here, as they are
  // dropped below.
  if (backBuffer_->refs_ > 0 || (autoDepth_ && autoDepth_->refs_ > 0)) return kErrInvalidCall;
  PresentParameters p = *params;
  if (Result r = CompleteParameters(d3d_, *adapter_, creation_.adapterOrdinal, &p); Failed(r)) return r;
  // The backend goes first. If it fails, the bindings and surface descriptions are still the old
  // ones and the device stays in the not-reset stage.
  if (Result r = backend_->Reset(p); Failed(r)) return r;
  *params = p;
  params_ = p;
  UnbindAll();
  // The same surface object is kept and its description changed in place, so its serial still
  // names the back buffer for the backend.
  backBuffer_->desc_.format = p.backBufferFormat;
  backBuffer_->desc_.width = p.backBufferWidth;
  backBuffer_->desc_.height = p.backBufferHeight;
  if (p.enableAutoDepthStencil) {
    if (!autoDepth_) {
      // A new surface takes its serial from the counter. The counter is set to the reserved number
      // for this one creation and then put back, so objects made later continue the normal
      // sequence.
      const uint32_t next = nextSerial_;
      nextSerial_ = kAutoDepthSerial;
      autoDepth_ = MakeOwnedSurface(SurfaceDesc{});
      nextSerial_ = next;
    }
    autoDepth_->desc_ = SurfaceDesc{p.autoDepthStencilFormat, kRTypeSurface, kUsageDepthStencil, kPoolDefault,
                                    kMultiSampleNone, 0, p.backBufferWidth, p.backBufferHeight};
  } else if (autoDepth_) {
    // The pointer is cleared before the surface goes. UnbindAll has dropped its binding and the
    // test above proved it has no references, so giving up ownership deletes it at once.
    Surface* s = autoDepth_;
    autoDepth_ = nullptr;
    s->deviceOwned_ = false;
    s->MaybeDestroy();
  }
  loss_ = Loss::kNone;
  // Needs the new surface descriptions, since it sizes the target and the viewport from them.
  SetDefaults();
  return kOk;
}

Result Device::Present(const Rect* source, const Rect* dest, WindowHandle window, const void* region) {
  // Partial presents and presents to another window are not supported: all four arguments must be
  // null.
  if (source || dest || window || region) return kErrInvalidCall;
  // When a loss is already known the second call is skipped, so the one inside the block moves the
  // stage on once the cause has gone. The game receives the lost error in either stage and learns
  // the difference from TestCooperativeLevel.
  if (loss_ != Loss::kNone || UpdateLoss()) {
    UpdateLoss();
    return kErrDeviceLost;
  }
  const Result r = backend_->Present();
  // Recording the loss here makes the clears and draws that follow succeed without reaching the
  // backend.
  if (r == kErrDeviceLost) loss_ = Loss::kLost;
  return r;
}

Result Device::GetCreationParameters(DeviceCreationParameters* out) {
  if (!out) return kErrInvalidCall;
  *out = creation_;
  return kOk;
}

uint32_t Device::GetAvailableTextureMem() { return kAvailableTextureMem; }

Result Device::EvictManagedResources() {
  backend_->EvictManagedResources();
  return kOk;
}

Result Device::GetDeviceCaps(Caps* out) { return d3d_->GetDeviceCaps(creation_.adapterOrdinal, kDevTypeHal, out); }

Result Device::GetDirect3D(Direct3D9** out) {
  if (!out) return kErrInvalidCall;
  d3d_->AddRef();
  *out = d3d_;
  return kOk;
}

// ---- Device: scenes and clears ----------------------------------------------------------------

Result Device::BeginScene() {
  // Scenes do not nest.
  if (inScene_) return kErrInvalidCall;
  UpdateLoss();
  inScene_ = true;
  // On a lost device the scene still opens and the call succeeds, so a game can keep its normal
  // frame loop running until Present reports the loss.
  if (loss_ == Loss::kNone) backend_->BeginScene();
  return kOk;
}

Result Device::EndScene() {
  if (!inScene_) return kErrInvalidCall;
  inScene_ = false;
  if (loss_ == Loss::kNone) backend_->EndScene();
  return kOk;
}

Result Device::Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t color, float z, uint32_t stencil) {
  if (flags == 0 || (flags & ~(kClearTarget | kClearZBuffer | kClearStencil))) return kErrInvalidCall;
  // Count and pointer must agree: either both are given or neither is.
  if ((count > 0) != (rects != nullptr)) return kErrInvalidCall;
  if ((flags & (kClearZBuffer | kClearStencil)) && !depth_) return kErrInvalidCall;
  // depth_ can be read here because the line above has already refused a stencil clear without a
  // depth surface.
  if ((flags & kClearStencil) && !HasStencil(depth_->desc_.format)) return kErrInvalidCall;
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // as well.
  if ((flags & kClearZBuffer) && !(z >= 0.0f && z <= 1.0f)) return kErrInvalidCall;
  const Viewport& vp = state_->viewport;
  // The viewport as left, top, right and bottom. A clear does not reach outside it, even when no
  // rectangles are given.
  const Rect view{static_cast<int32_t>(vp.x), static_cast<int32_t>(vp.y), static_cast<int32_t>(vp.x + vp.width),
                  static_cast<int32_t>(vp.y + vp.height)};
  std::vector<Rect> clipped;
  if (count == 0) {
    clipped.push_back(view);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      // Cuts the rectangle to the viewport. With a 100x100 viewport at the origin, 80,80 to 120,90
      // becomes 80,80 to 100,90. One that lies fully outside comes out empty or inverted and is
      // dropped.
      const Rect r{std::max(rects[i].left, view.left), std::max(rects[i].top, view.top),
                   std::min(rects[i].right, view.right), std::min(rects[i].bottom, view.bottom)};
      if (r.left < r.right && r.top < r.bottom) clipped.push_back(r);
    }
  }
  // Nothing left to clear counts as success, and so does a lost device.
  if (clipped.empty() || loss_ != Loss::kNone) return kOk;
  const ClearCall call{flags, color, z, stencil, clipped.data(), static_cast<uint32_t>(clipped.size())};
  const Result r = backend_->Clear(call, *state_);
  EmptyDirtyRanges();
  return r;
}

// ---- Device: states ---------------------------------------------------------------------------

Result Device::SetViewport(const Viewport* vp) {
  if (!vp) return kErrInvalidCall;
  DeviceState& s = *state_;
  if (vp->width == 0 || vp->height == 0) return kErrInvalidCall;
  // The sums are 64-bit, so a huge x or width cannot wrap round and look as if it fitted the
  // target.
  if (static_cast<uint64_t>(vp->x) + vp->width > s.targetWidth ||
      static_cast<uint64_t>(vp->y) + vp->height > s.targetHeight)
    return kErrInvalidCall;
  // Both depths must lie within 0 to 1, and NaN fails. Their order is not checked, so minZ may be
  // above maxZ for reversed depth.
  if (!(vp->minZ >= 0.0f && vp->minZ <= 1.0f && vp->maxZ >= 0.0f && vp->maxZ <= 1.0f)) return kErrInvalidCall;
  s.viewport = *vp;
  ++s.viewportGen;
  return kOk;
}

Result Device::GetViewport(Viewport* out) {
  if (!out) return kErrInvalidCall;
  *out = state_->viewport;
  return kOk;
}

Result Device::SetRenderState(uint32_t state, uint32_t value) {
  if (state >= kRenderStateCount) return kErrInvalidCall;
  // The generation moves on a real change only, so a game that sets the same values every frame
  // does not make the group look new. Sampler and stage states follow the same rule.
  if (state_->render[state] != value) {
    state_->render[state] = value;
    ++state_->renderGen;
  }
  return kOk;
}

Result Device::GetRenderState(uint32_t state, uint32_t* out) {
  if (state >= kRenderStateCount || !out) return kErrInvalidCall;
  *out = state_->render[state];
  return kOk;
}

Result Device::SetSamplerState(uint32_t sampler, uint32_t state, uint32_t value) {
  if (sampler >= kMaxSamplers || state == 0 || state >= kSamplerStateCount) return kErrInvalidCall;
  if (state_->sampler[sampler][state] != value) {
    state_->sampler[sampler][state] = value;
    ++state_->samplerGen;
  }
  return kOk;
}

Result Device::GetSamplerState(uint32_t sampler, uint32_t state, uint32_t* out) {
  if (sampler >= kMaxSamplers || state == 0 || state >= kSamplerStateCount || !out) return kErrInvalidCall;
  *out = state_->sampler[sampler][state];
  return kOk;
}

Result Device::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= kMaxStages || state == 0 || state >= kStageStateCount) return kErrInvalidCall;
  if (state_->stage[stage][state] != value) {
    state_->stage[stage][state] = value;
    ++state_->stageGen;
  }
  return kOk;
}

Result Device::GetTextureStageState(uint32_t stage, uint32_t state, uint32_t* out) {
  if (stage >= kMaxStages || state == 0 || state >= kStageStateCount || !out) return kErrInvalidCall;
  *out = state_->stage[stage][state];
  return kOk;
}

Result Device::SetTexture(uint32_t sampler, BaseTexture* texture) {
  if (sampler >= kMaxSamplers) return kErrInvalidCall;
  if (texture) {
    auto* t = dynamic_cast<Texture*>(texture);
    // The texture must belong to this device and have backend storage. SYSTEMMEM and SCRATCH
    // textures live in memory alone and cannot be sampled.
    if (!t || t->device_ != this || !t->storage_) return kErrInvalidCall;
  }
  if (textures_[sampler] == texture) return kOk;
  Bind(reinterpret_cast<Object**>(&textures_[sampler]), texture);
  // Serial 0 stands for no texture. Real objects of a device start higher, so it cannot be
  // mistaken for one.
  state_->texture[sampler] = texture ? texture->serial_ : 0;
  ++state_->textureGen;
  return kOk;
}

Result Device::GetTexture(uint32_t sampler, BaseTexture** out) {
  if (sampler >= kMaxSamplers || !out) return kErrInvalidCall;
  *out = textures_[sampler];
  // The caller owns the reference it gets and must release it. The other getters that return bound
  // objects do the same.
  if (*out) (*out)->AddRef();
  return kOk;
}

Result Device::SetFVF(uint32_t fvf) {
  std::vector<VertexElement> e;
  uint32_t stride = 0;
  // The code is tried out before anything changes, so an unusable one leaves the current layout in
  // place. Zero is accepted and means no FVF.
  if (fvf != 0 && !ElementsOfFvf(fvf, &e, &stride)) return kErrInvalidCall;
  fvf_ = fvf;
  // Whichever of FVF and declaration is set last takes effect, so the declaration has to go; while
  // it was bound, ResolveElements would ignore the new code.
  Bind(reinterpret_cast<Object**>(&decl_), nullptr);
  ResolveElements();
  return kOk;
}

Result Device::GetFVF(uint32_t* out) {
  if (!out) return kErrInvalidCall;
  *out = decl_ ? 0 : fvf_;
  return kOk;
}

Result Device::CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) {
  if (!elements || !out) return kErrInvalidCall;
  std::vector<VertexElement> list;
  for (uint32_t i = 0;; ++i) {
    // Tested before the element is read, so a list without an end marker is not followed past the
    // limit.
    if (i >= kMaxDeclElements) return kErrInvalidCall;  // no end marker within the limit
    const VertexElement& e = elements[i];
    if (e.stream == kDeclEndStream) {
      if (e.type != kDeclTypeUnused) return kErrInvalidCall;
      break;
    }
    // The stream test matters later: the draw calls index the stream table with this number and do
    // not check it again.
    if (e.stream >= kMaxStreams || DeclTypeSize(e.type) == 0 || e.method != kDeclMethodDefault ||
        e.usage > kDeclUsageDepth + 1 || e.offset % 4)
      return kErrInvalidCall;
    // Usage and usage index together must be unique, because shader inputs are matched to elements
    // by that pair alone. The scan is quadratic, but the list is bounded by kMaxDeclElements.
    for (const VertexElement& o : list)
      if (o.usage == e.usage && o.usageIndex == e.usageIndex) return kErrInvalidCall;
    list.push_back(e);
  }
  *out = new VertexDeclaration(this, std::move(list));
  return kOk;
}

Result Device::SetVertexDeclaration(VertexDeclaration* decl) {
  if (decl && decl->device_ != this) return kErrInvalidCall;
  Bind(reinterpret_cast<Object**>(&decl_), decl);
  // Without a declaration the FVF would take effect again, so null clears it too. Setting a real
  // declaration leaves the old code stored, but GetFVF reports 0 while it is bound.
  if (!decl) fvf_ = 0;
  ResolveElements();
  return kOk;
}

Result Device::GetVertexDeclaration(VertexDeclaration** out) {
  if (!out) return kErrInvalidCall;
  *out = decl_;
  if (decl_) decl_->AddRef();
  return kOk;
}

// ---- Device: buffers --------------------------------------------------------------------------

namespace {

// What a vertex and an index buffer both take: no shared handle, a length, a pool the game can
// lock, only the write-only, software and dynamic usages, and no dynamic MANAGED buffer.
bool BufferArgumentsOk(uint32_t length, uint32_t usage, Pool pool, const void* shared) {
  if (shared || length == 0 || pool > kPoolSystemMem) return false;
  if (usage & ~(kUsageWriteOnly | kUsageSoftwareProcessing | kUsageDynamic)) return false;
  return !((usage & kUsageDynamic) && pool == kPoolManaged);
}

}  // namespace

// Gives a new buffer its memory copy and, outside SYSTEMMEM, the backend's storage; a buffer that
// gets neither is released.
template <class B>
Result Device::StoreBuffer(B* b, bool index, B** out) {
  const uint32_t length = b->desc_.size;
  // Every buffer keeps a memory copy, even a write-only one. Lock hands out pointers into it, and
  // DrawIndexedPrimitive reads the indices from it.
  if (!Allocate(&b->memory_, length)) {
    b->Release();
    return kErrOutOfVideoMemory;
  }
  if (b->desc_.pool != kPoolSystemMem) {
    if (Result r = backend_->CreateBuffer(b->serial_, index, length, b->desc_.usage, b->desc_.pool); Failed(r)) {
      // storage_ is still false at this point, so the release frees the object without asking the
      // backend to destroy anything.
      b->Release();
      return r;
    }
    b->storage_ = true;
  }
  *out = b;
  return kOk;
}

Result Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** out,
                                  void* shared) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (!BufferArgumentsOk(length, usage, pool, shared)) return kErrInvalidCall;
  std::vector<VertexElement> e;
  uint32_t stride = 0;
  // An FVF is optional, but when given it must describe a valid vertex, and the buffer must have
  // room for at least one.
  if (fvf != 0 && (!ElementsOfFvf(fvf, &e, &stride) || length < stride)) return kErrInvalidCall;
  return StoreBuffer(new VertexBuffer(this, VertexBufferDesc{kFmtVertexData, kRTypeVertexBuffer, usage, pool, length, fvf}),
                     false, out);
}

Result Device::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** out,
                                 void* shared) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (!BufferArgumentsOk(length, usage, pool, shared)) return kErrInvalidCall;
  if (format != kFmtIndex16 && format != kFmtIndex32) return kErrInvalidCall;
  return StoreBuffer(new IndexBuffer(this, IndexBufferDesc{format, kRTypeIndexBuffer, usage, pool, length}), true, out);
}

Result Device::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) {
  if (stream >= kMaxStreams) return kErrInvalidCall;
  if (buffer && (buffer->device_ != this || !buffer->storage_)) return kErrInvalidCall;
  // Falls back to 2048 bytes when the adapter states no limit.
  const uint32_t maxStride = adapter_->caps.maxStreamStride ? adapter_->caps.maxStreamStride : 2048;
  if (buffer && (stride > maxStride || offset > buffer->desc_.size || offset % 4)) return kErrInvalidCall;
  // There is no early return for an unchanged buffer as in SetTexture, because the offset or
  // stride may differ. Null empties the stream and stores serial 0.
  Bind(reinterpret_cast<Object**>(&streams_[stream]), buffer);
  state_->stream[stream] = StreamSource{buffer ? buffer->serial_ : 0, offset, stride};
  ++state_->streamGen;
  return kOk;
}

Result Device::GetStreamSource(uint32_t stream, VertexBuffer** out, uint32_t* offset, uint32_t* stride) {
  if (stream >= kMaxStreams || !out || !offset || !stride) return kErrInvalidCall;
  *out = streams_[stream];
  if (*out) (*out)->AddRef();
  *offset = state_->stream[stream].offset;
  *stride = state_->stream[stream].stride;
  return kOk;
}

Result Device::SetIndices(IndexBuffer* buffer) {
  if (buffer && (buffer->device_ != this || !buffer->storage_)) return kErrInvalidCall;
  Bind(reinterpret_cast<Object**>(&indices_), buffer);
  state_->indexBuffer = buffer ? buffer->serial_ : 0;
  // Without a buffer the format goes back to 16-bit, the same value SetDefaults uses.
  state_->indexFormat = buffer ? buffer->desc_.format : kFmtIndex16;
  ++state_->indexGen;
  return kOk;
}

Result Device::GetIndices(IndexBuffer** out) {
  if (!out) return kErrInvalidCall;
  *out = indices_;
  if (indices_) indices_->AddRef();
  return kOk;
}

// ---- Device: draws ----------------------------------------------------------------------------

bool Device::Reads(const VertexElement& e) const {
  // Without a vertex shader every element of the layout counts as read. With one, just the
  // elements matching an input by usage and index do, so a layout may name streams that are not
  // set as long as the shader ignores them.
  if (!vs_) return true;
  for (const ProgramInput& in : vs_->program_->inputs)
    if (in.usage == e.usage && in.usageIndex == e.usageIndex) return true;
  return false;
}

namespace {

// The lowest and highest of count indices; false when count is 0.
void IndexRange(const void* data, Format f, uint64_t count, uint32_t* lo, uint32_t* hi) {
  // Starts with the ends crossed over, so the first index replaces both. A count of 0 would leave
  // them crossed; the draw calls refuse that case beforehand.
  uint32_t a = 0xFFFFFFFFu, b = 0;
  if (f == kFmtIndex16) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      // Put together from single bytes, low byte first, so the data does not have to be aligned.
      // The 32-bit case uses memcpy for the same reason.
      const uint32_t v = static_cast<uint32_t>(p[2 * i]) | static_cast<uint32_t>(p[2 * i + 1]) << 8;
      a = std::min(a, v), b = std::max(b, v);
    }
  } else {
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      a = std::min(a, v), b = std::max(b, v);
    }
  }
  *lo = a;
  *hi = b;
}

}  // namespace

Result Device::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                    uint32_t startIndex, uint32_t primitiveCount) {
  if (!inScene_ || !indices_ || primitiveCount == 0 || numVertices == 0) return kErrInvalidCall;
  const uint64_t count = IndexCount(type, primitiveCount);
  if (count == 0) return kErrInvalidCall;
  if (adapter_->caps.maxPrimitiveCount && primitiveCount > adapter_->caps.maxPrimitiveCount) return kErrInvalidCall;
  const uint32_t isz = indices_->desc_.format == kFmtIndex16 ? 2 : 4;
  // The whole index range must lie inside the buffer before any index is read. Two listed
  // triangles from startIndex 6 need (6 + 6) * 2 = 24 bytes of 16-bit indices.
  if ((static_cast<uint64_t>(startIndex) + count) * isz > indices_->desc_.size) return kErrInvalidCall;
  uint32_t lo, hi;
  IndexRange(indices_->memory_.data() + static_cast<uint64_t>(startIndex) * isz, indices_->desc_.format, count, &lo, &hi);
  // The vertices reached: the declared range and every index read, each after the base vertex.
  const int64_t first = std::min<int64_t>(static_cast<int64_t>(minIndex), lo) + baseVertex;
  // Signed 64-bit sums allow a negative base vertex without wrapping. With minIndex 0, four
  // vertices, a highest index of 5 and base vertex 10, last is max(3, 5) + 10 = 15. Indices
  // outside the declared range widen the range here; they are not an error in themselves.
  const int64_t last = std::max<int64_t>(static_cast<int64_t>(minIndex) + numVertices - 1, hi) + baseVertex;
  if (first < 0 || elements_.empty()) return kErrInvalidCall;
  // Every element the program reads needs its stream, holding every vertex reached.
  for (const VertexElement& e : elements_) {
    if (!Reads(e)) continue;
    const VertexBuffer* vb = streams_[e.stream];
    if (!vb) return kErrInvalidCall;
    const StreamSource& s = state_->stream[e.stream];
    // One past the last byte this element is read from. For last 15, stride 32, an element at
    // offset 12 of 12 bytes and stream offset 0, that is 480 + 12 + 12 = 504, so the buffer must
    // hold at least 504 bytes.
    const int64_t end = static_cast<int64_t>(s.offset) + last * s.stride + e.offset + DeclTypeSize(e.type);
    if (end > static_cast<int64_t>(vb->desc_.size)) return kErrInvalidCall;
  }
  // Placed after the checks, so a wrong call fails in the same way whether or not the device is
  // lost.
  if (loss_ != Loss::kNone) return kOk;
  const DrawCall call{type,     primitiveCount, static_cast<uint32_t>(count), baseVertex, minIndex, numVertices,
                      startIndex, false,        nullptr,                      0,          nullptr,  kFmtUnknown};
  const Result r = backend_->Draw(call, *state_);
  EmptyDirtyRanges();
  return r;
}

Result Device::DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                      uint32_t primitiveCount, const void* indexData, Format indexFormat,
                                      const void* vertexData, uint32_t stride) {
  if (!inScene_ || !indexData || !vertexData || stride == 0 || primitiveCount == 0 || numVertices == 0)
    return kErrInvalidCall;
  if (indexFormat != kFmtIndex16 && indexFormat != kFmtIndex32) return kErrInvalidCall;
  const uint64_t count = IndexCount(type, primitiveCount);
  if (count == 0) return kErrInvalidCall;
  if (adapter_->caps.maxPrimitiveCount && primitiveCount > adapter_->caps.maxPrimitiveCount) return kErrInvalidCall;
  uint32_t lo, hi;
  IndexRange(indexData, indexFormat, count, &lo, &hi);
  // Stricter than the draw from buffers. The size of the caller's vertex memory is known just from
  // the declared range, so an index outside it is an error. With minIndex 2 and 4 vertices,
  // indices 2 to 5 are accepted.
  if (lo < minIndex || static_cast<uint64_t>(hi) >= static_cast<uint64_t>(minIndex) + numVertices)
    return kErrInvalidCall;
  if (elements_.empty()) return kErrInvalidCall;
  // Memory stands in for stream 0 only.
  for (const VertexElement& e : elements_) {
    if (!Reads(e)) continue;
    // Each element read must end within one stride, as the next vertex begins there.
    if (e.stream != 0 || e.offset + DeclTypeSize(e.type) > stride) return kErrInvalidCall;
  }
  Result r = kOk;
  if (loss_ == Loss::kNone) {
    const DrawCall call{type, primitiveCount, static_cast<uint32_t>(count), 0,      minIndex,   numVertices,
                        0,    true,           vertexData,                   stride, indexData, indexFormat};
    r = backend_->Draw(call, *state_);
    EmptyDirtyRanges();
  }
  // As in Direct3D, a draw from memory leaves stream 0 and the indices unset.
  SetStreamSource(0, nullptr, 0, 0);
  // Reached on a lost device as well, so the bindings after the call do not depend on a loss. A
  // call refused by the checks above leaves them alone.
  SetIndices(nullptr);
  return r;
}

// ---- Device: textures and surfaces ------------------------------------------------------------

Result Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                             Pool pool, Texture** out, void* shared) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (shared || width == 0 || height == 0 || pool > kPoolScratch) return kErrInvalidCall;
  const Caps& c = adapter_->caps;
  if (width > c.maxTextureWidth || height > c.maxTextureHeight) return kErrInvalidCall;
  if (usage & ~(kUsageRenderTarget | kUsageDynamic | kUsageSoftwareProcessing)) return kErrInvalidCall;
  const bool target = (usage & kUsageRenderTarget) != 0;
  // A render target has to live in DEFAULT, cannot be dynamic and is checked against its own list
  // of formats. Other textures are checked against the texture formats below.
  if (target && (pool != kPoolDefault || (usage & kUsageDynamic) || !Has(adapter_->renderTargetFormats, format)))
    return kErrInvalidCall;
  if ((usage & kUsageDynamic) && pool == kPoolManaged) return kErrInvalidCall;
  if (!target && !Has(adapter_->textureFormats, format)) return kErrInvalidCall;
  const uint32_t full = FullChain(width, height);
  // Zero asks for the full chain. More levels than the chain has are refused: a 16x4 texture can
  // have at most 5.
  if (levels == 0) levels = full;
  if (levels > full) return kErrInvalidCall;
  auto* t = new Texture(this, width, height, levels, usage, format, pool);
  // Render targets and static DEFAULT-pool textures cannot be locked, so keep no copy.
  const bool lockable = !target && (pool != kPoolDefault || (usage & kUsageDynamic));
  // Memory for all levels comes as one block, and the offset of the level after the last is its
  // total size. On failure the release also removes the object from the device's list.
  if (lockable && !Allocate(&t->memory_, t->LevelOffset(levels))) {
    t->Release();
    return kErrOutOfVideoMemory;
  }
  // SYSTEMMEM and SCRATCH textures exist in memory alone. Their storage_ stays false, which keeps
  // them from being bound and makes UnlockRect skip the upload.
  if (pool == kPoolDefault || pool == kPoolManaged) {
    if (Result r = backend_->CreateTexture(t->serial_, TextureSpec{width, height, levels, format, usage, pool});
        Failed(r)) {
      t->Release();
      return r;
    }
    t->storage_ = true;
  }
  *out = t;
  return kOk;
}

Result Device::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, uint32_t multiSample,
                                         uint32_t, bool, Surface** out, void* shared) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (shared || width == 0 || height == 0 || multiSample != kMultiSampleNone) return kErrInvalidCall;
  if (width > adapter_->caps.maxTextureWidth || height > adapter_->caps.maxTextureHeight) return kErrInvalidCall;
  // The two unnamed arguments have no effect on the result.
  if (!Has(adapter_->depthFormats, format)) return kErrInvalidCall;
  auto* s = new Surface(this, SurfaceDesc{format, kRTypeSurface, kUsageDepthStencil, kPoolDefault, kMultiSampleNone, 0, width, height},
                        nullptr, 0);
  if (Result r = backend_->CreateDepthStencil(s->serial_, width, height, format); Failed(r)) {
    s->desc_.usage = 0;  // nothing to destroy
    s->Release();
    return r;
  }
  *out = s;
  return kOk;
}

Result Device::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool, Surface** out,
                                           void* shared) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (shared || width == 0 || height == 0 || FormatBits(format) == 0) return kErrInvalidCall;
  // Such a surface is a plain block of memory without backend storage. In SYSTEMMEM it can receive
  // the pixels of GetRenderTargetData; SCRATCH ones are refused there.
  if (pool != kPoolSystemMem && pool != kPoolScratch) return kErrInvalidCall;
  if (width > adapter_->caps.maxTextureWidth || height > adapter_->caps.maxTextureHeight) return kErrInvalidCall;
  auto* s = new Surface(this, SurfaceDesc{format, kRTypeSurface, 0, pool, kMultiSampleNone, 0, width, height}, nullptr, 0);
  if (!Allocate(&s->memory_, FormatPitch(format, width) * FormatRows(format, height))) {
    s->Release();
    return kErrOutOfVideoMemory;
  }
  *out = s;
  return kOk;
}

Result Device::GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type, Surface** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  // Every index below the back buffer count is accepted, and each yields the same surface object.
  if (swapChain != 0 || index >= params_.backBufferCount || type != kBackBufferTypeMono) return kErrInvalidCall;
  backBuffer_->AddRef();
  *out = backBuffer_;
  return kOk;
}

Result Device::SetRenderTarget(uint32_t index, Surface* target) {
  // Null is refused, so the device has a render target at all times once it is open. UpdateTarget
  // and GetRenderTarget depend on that.
  if (index != 0 || !target || target->device_ != this || !(target->desc_.usage & kUsageRenderTarget))
    return kErrInvalidCall;
  if (target->container_ && !target->container_->storage_) return kErrInvalidCall;
  Bind(reinterpret_cast<Object**>(&target_), target);
  // Also resets the viewport to the new target's full area.
  UpdateTarget();
  return kOk;
}

Result Device::GetRenderTarget(uint32_t index, Surface** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  if (index != 0) return kErrNotFound;
  target_->AddRef();
  *out = target_;
  return kOk;
}

Result Device::SetDepthStencilSurface(Surface* surface) {
  if (surface && (surface->device_ != this || surface->desc_.usage != kUsageDepthStencil)) return kErrInvalidCall;
  Bind(reinterpret_cast<Object**>(&depth_), surface);
  // The depth surface shares the target's generation number. The viewport is left as it is, unlike
  // after a change of render target.
  state_->depthStencil = surface ? surface->serial_ : 0;
  ++state_->targetGen;
  return kOk;
}

Result Device::GetDepthStencilSurface(Surface** out) {
  if (!out) return kErrInvalidCall;
  *out = depth_;
  if (!depth_) return kErrNotFound;
  depth_->AddRef();
  return kOk;
}

Result Device::GetRenderTargetData(Surface* rt, Surface* dest) {
  if (!rt || !dest || rt->device_ != this || dest->device_ != this) return kErrInvalidCall;
  if (!(rt->desc_.usage & kUsageRenderTarget)) return kErrInvalidCall;
  // The backend gets no request for scaling or conversion: size and format must match exactly.
  // This also lets the target's pitch serve for the destination further down.
  if (dest->desc_.pool != kPoolSystemMem || dest->desc_.width != rt->desc_.width ||
      dest->desc_.height != rt->desc_.height || dest->desc_.format != rt->desc_.format)
    return kErrInvalidCall;
  uint8_t* bits;
  if (dest->container_) {
    Texture* t = dest->container_;
    // A locked destination is refused, since its holder may be using the same memory.
    if (t->locked_[dest->level_] || !t->HasMemory()) return kErrInvalidCall;
    bits = t->memory_.data() + t->LevelOffset(dest->level_);
  } else {
    if (dest->locked_ || dest->memory_.empty()) return kErrInvalidCall;
    bits = dest->memory_.data();
  }
  // A loss is reported here, whereas draws ignore it, because the caller would otherwise take
  // stale memory for the picture.
  if (loss_ != Loss::kNone) return kErrDeviceLost;
  const TargetRef ref = rt->container_ ? TargetRef{rt->container_->serial_, rt->level_} : TargetRef{kBackBufferSerial, 0};
  return backend_->ReadTarget(ref, rt->desc_.width, rt->desc_.height, rt->desc_.format, bits,
                              static_cast<uint32_t>(FormatPitch(rt->desc_.format, rt->desc_.width)));
}

// ---- Device: shaders --------------------------------------------------------------------------

Result Device::CreateShader(bool pixel, const Program* given, const uint32_t* tokens, uint64_t byteSize, Object** out) {
  std::unique_ptr<Program> program = std::make_unique<Program>();
  std::vector<uint32_t> copy;
  if (given) {
    // A ready Program is copied and must be of the kind asked for. This path needs no translator
    // and keeps no tokens.
    if (given->kind != (pixel ? ShaderKind::kPixel : ShaderKind::kVertex)) return kErrInvalidCall;
    *program = *given;
  } else {
    // The stream must be a whole number of 4-byte tokens and at least one of them.
    if (!tokens || byteSize < 4 || byteSize % 4 || byteSize > kMaxObjectBytes) return kErrInvalidCall;
    const ShaderTranslator translate = GetShaderTranslator();
    if (!translate) return kErrInvalidCall;
    if (Failed(translate(pixel ? ShaderKind::kPixel : ShaderKind::kVertex, tokens, byteSize, program.get())))
      return kErrInvalidCall;
    try {
      // The tokens are copied so that GetFunction can return them after the caller's memory has
      // gone.
      copy.assign(tokens, tokens + byteSize / 4);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }
  // The object is made before compiling because the backend files the program under its serial. If
  // compiling fails, the release deletes it again with storage_ still false.
  Shader* s = pixel ? static_cast<Shader*>(new PixelShader(this, std::move(copy), std::move(program)))
                    : static_cast<Shader*>(new VertexShader(this, std::move(copy), std::move(program)));
  if (Result r = backend_->CompileProgram(s->serial_, *s->program_); Failed(r)) {
    s->Release();
    return r;
  }
  s->storage_ = true;
  *out = s;
  return kOk;
}

Result Device::CreateVertexShader(const uint32_t* tokens, uint64_t byteSize, VertexShader** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  Object* o = nullptr;
  const Result r = CreateShader(false, nullptr, tokens, byteSize, &o);
  *out = static_cast<VertexShader*>(o);
  return r;
}

Result Device::CreatePixelShader(const uint32_t* tokens, uint64_t byteSize, PixelShader** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  Object* o = nullptr;
  const Result r = CreateShader(true, nullptr, tokens, byteSize, &o);
  *out = static_cast<PixelShader*>(o);
  return r;
}

Result Device::CreateVertexShaderFromProgram(const Program& program, VertexShader** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  Object* o = nullptr;
  // The null token pointer and zero size are not looked at when a Program is given.
  const Result r = CreateShader(false, &program, nullptr, 0, &o);
  *out = static_cast<VertexShader*>(o);
  return r;
}

Result Device::CreatePixelShaderFromProgram(const Program& program, PixelShader** out) {
  if (!out) return kErrInvalidCall;
  *out = nullptr;
  Object* o = nullptr;
  const Result r = CreateShader(true, &program, nullptr, 0, &o);
  *out = static_cast<PixelShader*>(o);
  return r;
}

Result Device::SetVertexShader(VertexShader* shader) {
  if (shader && shader->device_ != this) return kErrInvalidCall;
  if (vs_ == shader) return kOk;
  Bind(reinterpret_cast<Object**>(&vs_), shader);
  // Serial 0 means no vertex program. Storage is not tested as it is for textures, because
  // CreateShader hands out compiled shaders only.
  state_->vertexProgram = shader ? shader->serial_ : 0;
  ++state_->programGen;
  return kOk;
}

Result Device::GetVertexShader(VertexShader** out) {
  if (!out) return kErrInvalidCall;
  *out = vs_;
  if (vs_) vs_->AddRef();
  return kOk;
}

Result Device::SetPixelShader(PixelShader* shader) {
  if (shader && shader->device_ != this) return kErrInvalidCall;
  if (ps_ == shader) return kOk;
  Bind(reinterpret_cast<Object**>(&ps_), shader);
  state_->pixelProgram = shader ? shader->serial_ : 0;
  ++state_->programGen;
  return kOk;
}

Result Device::GetPixelShader(PixelShader** out) {
  if (!out) return kErrInvalidCall;
  *out = ps_;
  if (ps_) ps_->AddRef();
  return kOk;
}

namespace {

Result SetConstants(std::vector<float>* to, uint32_t limit, uint32_t start, const float* data, uint32_t count,
                    uint32_t* dirtyBegin, uint32_t* dirtyEnd) {
  // Start and count are in registers, and the 64-bit sum keeps a large start from wrapping below
  // the limit.
  if (!data || static_cast<uint64_t>(start) + count > limit) return kErrInvalidCall;
  if (count == 0) return kOk;
  // A register is 4 floats, or 16 bytes: start 4 and count 4 write 64 bytes beginning at float 16.
  std::memcpy(to->data() + static_cast<size_t>(start) * 4, data, static_cast<size_t>(count) * 16);
  // An empty range is replaced rather than widened, or its ends at 0 would drag in registers that
  // did not change. Otherwise one range covers all writes: [4, 8) and then [20, 22) give [4, 22).
  // The registers in the gap hold current values, so passing them again does no harm.
  if (*dirtyBegin == *dirtyEnd) {
    *dirtyBegin = start;
    *dirtyEnd = start + count;
  } else {
    *dirtyBegin = std::min(*dirtyBegin, start);
    *dirtyEnd = std::max(*dirtyEnd, start + count);
  }
  return kOk;
}

Result GetConstants(const std::vector<float>& from, uint32_t limit, uint32_t start, float* out, uint32_t count) {
  if (!out || static_cast<uint64_t>(start) + count > limit) return kErrInvalidCall;
  // Reads the device's own copy, so values come back as they were set, even before a draw has
  // passed them on. A count of 0 copies nothing and succeeds.
  std::memcpy(out, from.data() + static_cast<size_t>(start) * 4, static_cast<size_t>(count) * 16);
  return kOk;
}

}  // namespace

Result Device::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  return SetConstants(&vsConstants_, kMaxVertexShaderConstants, start, data, count, &state_->vsDirtyBegin,
                      &state_->vsDirtyEnd);
}

Result Device::GetVertexShaderConstantF(uint32_t start, float* out, uint32_t count) {
  return GetConstants(vsConstants_, kMaxVertexShaderConstants, start, out, count);
}

Result Device::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  return SetConstants(&psConstants_, kMaxPixelShaderConstants, start, data, count, &state_->psDirtyBegin,
                      &state_->psDirtyEnd);
}

Result Device::GetPixelShaderConstantF(uint32_t start, float* out, uint32_t count) {
  return GetConstants(psConstants_, kMaxPixelShaderConstants, start, out, count);
}

Result Device::SetSoftwareVertexProcessing(bool software) {
  // Only a device created with mixed processing can switch. The others accept a request that
  // matches how they already work and refuse the opposite one.
  if (!(creation_.behaviorFlags & kCreateMixedVertexProcessing))
    return software == ((creation_.behaviorFlags & kCreateSoftwareVertexProcessing) != 0) ? kOk : kErrInvalidCall;
  software_ = software;
  state_->softwareVertexProcessing = software;
  return kOk;
}

bool Device::GetSoftwareVertexProcessing() { return software_; }

}  // namespace d3d9

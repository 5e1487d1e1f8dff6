// The scripted backend of the Direct3D 9 object: tests add adapters with the identifier, modes,
// formats and capabilities they need, and change or remove them between runs, with no display or
// graphics device present.
//
// Its devices draw nothing: each backend call is recorded (arguments, result, the bytes it
// carried), objects are kept by serial with the bytes uploaded to them, every draw keeps a copy of
// the state it saw, and any call's result, a loss and the pixels read back from a render target
// can be scripted.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_device_backend.h"

namespace d3d9 {

struct FakeCall {
  std::string name;           // the backend call: "Open", "CreateTexture", "Draw" ...
  std::string args;           // its arguments as text
  Result result;
  std::vector<uint8_t> data;  // bytes it carried: an upload's, or a draw from memory's vertices then indices
};

class FakeDevice;

// What the fake devices of one backend share with the test.
class FakeDeviceLog {
 public:
  std::vector<FakeCall> calls;
  // Cause of loss, as a full-screen device that lost the focus has.
  bool lossCause = false;
  // What ReadTarget gives for a target (by serial; kBackBufferSerial for the back buffer): rows
  // top-down in the target's format. Without an entry, the target's own bytes (what clears left
  // in it; zero at first).
  std::map<uint32_t, std::vector<uint8_t>> targetBytes;
  // The device opened last, while it lives.
  FakeDevice* device = nullptr;

  // One "Name(args) = result" line per call, results as hexadecimal words.
  std::vector<std::string> Lines() const;
  std::vector<std::string> Names() const;
  void Clear() { calls.clear(); }
  // The next `times` calls named `name` answer `result`; a failing call does nothing else.
  void Script(const std::string& name, Result result, int times = 1);
  // The scripted answer of a call, else ok.
  Result Answer(const std::string& name);

 private:
  std::map<std::string, std::deque<Result>> script_;
};

class FakeDevice final : public DeviceBackend {
 public:
  struct Storage {
    enum Kind { kTexture, kDepthStencil, kBuffer, kProgram } kind = kTexture;
    TextureSpec spec{};                      // textures
    std::vector<std::vector<uint8_t>> levels;  // textures: each level's bytes, as uploaded
    std::vector<uint8_t> bytes;             // buffers: as uploaded; targets: their pixels
    uint32_t width = 0, height = 0;          // depth-stencil surfaces
    Format format = kFmtUnknown;
    bool index = false;                      // buffers
    Program program;                         // programs
  };
  struct DrawRecord {
    DrawCall call;
    DeviceState state;  // its pointers are copied below
    std::vector<VertexElement> elements;
    std::vector<float> vsConstants, psConstants;
    std::vector<uint8_t> upVertices, upIndices;
  };

  explicit FakeDevice(std::shared_ptr<FakeDeviceLog> log);
  ~FakeDevice() override;

  const Storage* Find(uint32_t serial) const;
  size_t ObjectCount() const { return objects_.size(); }
  const std::vector<DrawRecord>& draws() const { return draws_; }
  // Forgets the draws recorded so far (a long run keeps its memory bounded).
  void ClearDraws() { draws_.clear(); }
  const PresentParameters& params() const { return params_; }
  int presents() const { return presents_; }

  Result Open(const PresentParameters& params, uint32_t behaviorFlags, WindowHandle focusWindow) override;
  Result Reset(const PresentParameters& params) override;
  bool LossCause() override { return log_->lossCause; }
  Result CreateTexture(uint32_t serial, const TextureSpec& spec) override;
  void DestroyTexture(uint32_t serial) override;
  Result UploadTexture(uint32_t serial, uint32_t level, const Rect& rect, const void* data, uint32_t pitch) override;
  Result CreateDepthStencil(uint32_t serial, uint32_t width, uint32_t height, Format format) override;
  void DestroyDepthStencil(uint32_t serial) override;
  Result CreateBuffer(uint32_t serial, bool index, uint32_t size, uint32_t usage, Pool pool) override;
  void DestroyBuffer(uint32_t serial) override;
  Result UploadBuffer(uint32_t serial, uint32_t offset, uint32_t size, const void* data, bool discard) override;
  Result CompileProgram(uint32_t serial, const Program& program) override;
  void DestroyProgram(uint32_t serial) override;
  Result Clear(const ClearCall& call, const DeviceState& state) override;
  Result Draw(const DrawCall& call, const DeviceState& state) override;
  void BeginScene() override;
  void EndScene() override;
  Result Present() override;
  Result ReadTarget(const TargetRef& target, uint32_t width, uint32_t height, Format format, void* out,
                    uint32_t pitch) override;
  void EvictManagedResources() override;

 private:
  Result Record(const std::string& name, const std::string& args, std::vector<uint8_t> data = {});
  // Records a Destroy call and drops the object's storage.
  void Forget(const std::string& name, uint32_t serial);
  void MakeBackBuffer(const PresentParameters& p);
  std::vector<uint8_t>* TargetBytes(const TargetRef& t, uint32_t* width, Format* format);

  std::shared_ptr<FakeDeviceLog> log_;
  std::map<uint32_t, Storage> objects_;
  std::vector<DrawRecord> draws_;
  PresentParameters params_{};
  int presents_ = 0;
};

// The states of a draw's record that differ from the defaults after creation, one word each in
// table order: "rs22=2" (render state 22), "ss0.5=2" (sampler 0, state 5), "ts1.1=4" (stage 1,
// state 1), "tex0=7" (sampler 0 has the texture of serial 7); values in decimal.
std::string ChangedStates(const DeviceState& state, bool autoDepth = true);

class FakeBackend final : public Backend {
 public:
  uint32_t AdapterCount() override { return static_cast<uint32_t>(adapters_.size()); }
  const AdapterDesc* GetAdapter(uint32_t adapter) override {
    return adapter < adapters_.size() ? &adapters_[adapter] : nullptr;
  }
  std::unique_ptr<DeviceBackend> CreateDeviceBackend(uint32_t adapter) override;

  // Appends an adapter; its ordinal.
  uint32_t Add(const AdapterDesc& desc);
  AdapterDesc& At(uint32_t adapter) { return adapters_.at(adapter); }
  void Remove(uint32_t adapter) { adapters_.erase(adapters_.begin() + adapter); }
  void Clear() { adapters_.clear(); }
  // The record and script of this backend's devices.
  FakeDeviceLog& log() { return *log_; }
  // Refuses to make devices (CreateDevice answers NOTAVAILABLE) while set.
  bool refuseDevices = false;

  // A capable adapter: desktop 1280x1024 in X8R8G8B8; full-screen modes 640x480, 800x600,
  // 1024x768, 1280x960 and 1280x1024 in X8R8G8B8 and R5G6B5; the game's texture formats with
  // DXT1, DXT3 and DXT5, render targets in A8R8G8B8, X8R8G8B8, R5G6B5 and A2R10G10B10; D24S8,
  // D24X8 and D16 depth; textures up to 2048; 8 stages, 16 streams; vertex shaders 2.0 with 256
  // constants, pixel shaders 2.0. The identifier comes from seed, so two adapters made with one
  // seed are of the same kind.
  static AdapterDesc MakeAdapter(const std::string& description, uint8_t seed);
  // Adds full-screen modes of a format at the sizes listed (width, height pairs).
  static void AddModes(AdapterDesc* desc, Format format, const std::vector<std::pair<uint32_t, uint32_t>>& sizes);
  static void RemoveModes(AdapterDesc* desc, Format format, uint32_t width, uint32_t height);

 private:
  std::vector<AdapterDesc> adapters_;
  std::shared_ptr<FakeDeviceLog> log_ = std::make_shared<FakeDeviceLog>();
};

}  // namespace d3d9

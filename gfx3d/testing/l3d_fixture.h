// What the device layer's tests share: a scripted Direct3D object taken over by l3dInit, the
// debug log and the fatal texts captured, window client sizes set by the test, the trace of the
// layer's Direct3D calls, and a stand-in shader translator that accepts any stream that starts
// with a vs_1_1 version token and ends with the end token; and a fixture with a device made on
// the scripted object.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/lerr.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/device/l3d_trace.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_program.h"
#include "platform/sys/file.h"

namespace l3dtest {

// Client sizes of test windows, by handle; a handle not listed is 640 x 480.
inline std::map<const void*, std::pair<int, int>>& ClientSizes() {
  static std::map<const void*, std::pair<int, int>> sizes;
  return sizes;
}
inline void ClientSize(d3d9::WindowHandle w, int* width, int* height) {
  auto it = ClientSizes().find(w);
  *width = it == ClientSizes().end() ? 640 : it->second.first;
  *height = it == ClientSizes().end() ? 480 : it->second.second;
}

inline void CaptureLog(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

// Counts the streams it was given; accepts version token first and end token last.
struct Translator {
  static inline std::vector<std::vector<uint32_t>> seen;
  static d3d9::Result Translate(d3d9::ShaderKind kind, const uint32_t* tokens, uint64_t byteSize,
                                d3d9::Program* out) {
    if (kind != d3d9::ShaderKind::kVertex || byteSize < 8 || byteSize % 4) return d3d9::kErrInvalidCall;
    const uint64_t n = byteSize / 4;
    if (tokens[0] != d3d9::VsVersion(1, 1) || tokens[n - 1] != 0x0000FFFFu) return d3d9::kErrInvalidCall;
    seen.emplace_back(tokens, tokens + n);
    out->kind = kind;
    out->version = tokens[0];
    out->glsl = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    return d3d9::kOk;
  }
};

inline std::string LastFatal() {
  if (lerrDeferredList().Count() == 0) return "";
  return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<d3d9::FakeBackend>();
    sys::SetDebugOutputHook(&CaptureLog, &log);
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
    lerrSetLevel(0);
    l3dSetClientSizeQuery(&ClientSize);
    ClientSizes().clear();
    d3d9::SetShaderTranslator(&Translator::Translate);
    Translator::seen.clear();
  }
  void TearDown() override {
    l3dSetTrace(nullptr);
    l3dTerm();
    if (d3d) d3d->Release();
    d3d = nullptr;
    d3d9::SetDefaultBackend(nullptr);
    d3d9::SetShaderTranslator(nullptr);
    l3dSetClientSizeQuery(nullptr);
    sys::SetDebugOutputHook(nullptr, nullptr);
    lerrDeferredList().Clear();
    lerrSetFlags(kLerrShowAtOnce);
    lerrSetLevel(2);
  }

  // Adds a capable adapter and returns its description for changes.
  d3d9::AdapterDesc& AddAdapter(const std::string& description = "Fake adapter", uint8_t seed = 1) {
    fake->Add(d3d9::FakeBackend::MakeAdapter(description, seed));
    return fake->At(fake->AdapterCount() - 1);
  }
  // Makes the object over the fake and hands it to l3dInit.
  void Init() {
    if (!d3d) d3d = d3d9::Create(fake);
    ASSERT_NE(d3d, nullptr);
    l3dInit(d3d);
  }
  // Only the trace lines that start with prefix.
  std::vector<std::string> Traced(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : trace)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  void StartTrace() {
    trace.clear();
    l3dSetTrace(&trace);
  }

  std::shared_ptr<d3d9::FakeBackend> fake;
  d3d9::Direct3D9* d3d = nullptr;
  std::string log;
  std::vector<std::string> trace;
};

// A device in the window win, made by MakeDevice on the adapters the test added (or on one capable
// adapter when it added none) and released after the test.
class DeviceFixture : public Fixture {
 protected:
  void TearDown() override {
    dev.Release();
    Fixture::TearDown();
  }
  void MakeDevice(uint32_t options = 0) {
    if (fake->AdapterCount() == 0) AddAdapter();
    Init();
    dev.Create(&win, 0, 0, 0, 0, options);
    ASSERT_NE(dev.device, nullptr);
  }
  // Releases the device and the Direct3D object and starts on a new fake with no adapters, so
  // that the next MakeDevice begins afresh.
  void StartOver() {
    dev.Release();
    l3dTerm();
    fake = std::make_shared<d3d9::FakeBackend>();
    if (d3d) d3d->Release();
    d3d = nullptr;
  }

  int win = 0;
  L3DDevice dev;
};

// Runs call, which must end the game; the fatal text it reported.
template <class F>
std::string FatalOf(F call) {
  lerrDeferredList().Clear();
  try {
    call();
  } catch (const LExceptGame&) {
    return LastFatal();
  }
  return "(no fatal error)";
}

}  // namespace l3dtest

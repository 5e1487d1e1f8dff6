// The adapter table on scripted adapters: the capability filter, packing in ordinal order, the
// two fatal texts, the object's reference, and identifier texts read within their arrays.
#include "gfx3d/device/l3d_adapter.h"

#include <cstring>
#include <functional>

#include "gfx3d/testing/l3d_fixture.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;

class Adapters : public l3dtest::Fixture {};

// The first of two adapters changed by a row; the second is always fine.
TEST_F(Adapters, FilterRejectsEachMissingMember) {
  struct Row {
    const char* what;
    std::function<void(AdapterDesc&)> change;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"nothing changed", [](AdapterDesc&) {}, true},
      {"no DRAWPRIMTLVERTEX", [](AdapterDesc& a) { a.caps.devCaps &= ~kDevCapsDrawPrimTlVertex; }, false},
      {"no HWRASTERIZATION", [](AdapterDesc& a) { a.caps.devCaps &= ~kDevCapsHwRasterization; }, false},
      {"no MASKZ", [](AdapterDesc& a) { a.caps.primitiveMiscCaps &= ~kPMiscCapsMaskZ; }, false},
      {"no CULLNONE", [](AdapterDesc& a) { a.caps.primitiveMiscCaps &= ~kPMiscCapsCullNone; }, false},
      {"no CULLCW", [](AdapterDesc& a) { a.caps.primitiveMiscCaps &= ~kPMiscCapsCullCW; }, false},
      {"no CULLCCW", [](AdapterDesc& a) { a.caps.primitiveMiscCaps &= ~kPMiscCapsCullCCW; }, false},
      {"width 1023", [](AdapterDesc& a) { a.caps.maxTextureWidth = 1023; }, false},
      {"2048 x 512", [](AdapterDesc& a) { a.caps.maxTextureWidth = 2048, a.caps.maxTextureHeight = 512; }, false},
      {"1024 x 1024", [](AdapterDesc& a) { a.caps.maxTextureWidth = a.caps.maxTextureHeight = 1024; }, true},
      {"no texture stage", [](AdapterDesc& a) { a.caps.maxSimultaneousTextures = 0; }, false},
      {"no hardware device", [](AdapterDesc& a) { a.hal = false; }, false},
      {"identifier refused", [](AdapterDesc& a) { a.identifierFails = true; }, false},
  };
  for (const Row& r : rows) {
    fake->Clear();
    r.change(AddAdapter("first", 1));
    AddAdapter("second", 2);
    Init();
    ASSERT_EQ(l3dGetAdapterCount(), r.accepted ? 2u : 1u) << r.what;
    const L3D_ADAPTER* e0 = l3dGetAdapter(0);
    EXPECT_EQ(e0->caps.adapterOrdinal, r.accepted ? 0u : 1u) << r.what;
    // A rejected adapter's slot holds the next adapter's caps and identifier alike.
    EXPECT_STREQ(e0->identifier.description, r.accepted ? "first" : "second") << r.what;
    EXPECT_EQ(l3dGetAdapter(r.accepted ? 2 : 1), nullptr) << r.what;
  }
}

TEST_F(Adapters, EveryAcceptedAdapterInOrdinalOrder) {
  AddAdapter("a", 1);
  AddAdapter("b", 2).caps.devCaps = 0;
  AddAdapter("c", 3);
  AddAdapter("d", 4).identifierFails = true;
  AddAdapter("e", 5);
  Init();
  ASSERT_EQ(l3dGetAdapterCount(), 3u);
  const char* names[] = {"a", "c", "e"};
  const uint32_t ordinals[] = {0, 2, 4};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(l3dGetAdapter(i)->identifier.description, names[i]);
    EXPECT_EQ(l3dGetAdapter(i)->caps.adapterOrdinal, ordinals[i]);
  }
  // A second call rebuilds the table from the start.
  fake->At(0).caps.devCaps = 0;
  l3dInit(d3d);
  ASSERT_EQ(l3dGetAdapterCount(), 2u);
  EXPECT_STREQ(l3dGetAdapter(0)->identifier.description, "c");
}

TEST_F(Adapters, TheGivenObjectGainsOneReferenceUntilShutDown) {
  AddAdapter();
  d3d = Create(fake);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->AddRef(), 2u);
  EXPECT_EQ(d3d->Release(), 1u);
  l3dInit(d3d);
  EXPECT_EQ(l3dGetDirect3D(), d3d);
  EXPECT_EQ(d3d->AddRef(), 3u);
  EXPECT_EQ(d3d->Release(), 2u);
  l3dTerm();
  EXPECT_EQ(l3dGetDirect3D(), nullptr);
  EXPECT_EQ(l3dGetAdapterCount(), 0u);
  EXPECT_EQ(d3d->AddRef(), 2u);
  EXPECT_EQ(d3d->Release(), 1u);
}

TEST_F(Adapters, WithoutAnObjectTheLibraryMakesItsOwn) {
  AddAdapter();
  SetDefaultBackend(fake);
  StartTrace();
  l3dInit(nullptr);
  EXPECT_EQ(trace.front(), "Direct3DCreate9(32)");
  ASSERT_NE(l3dGetDirect3D(), nullptr);
  EXPECT_EQ(l3dGetAdapterCount(), 1u);
}

TEST_F(Adapters, FatalTexts) {
  // No object can be made: a default backend without adapters.
  SetDefaultBackend(std::make_shared<FakeBackend>());
  EXPECT_EQ(FatalOf([] { l3dInit(nullptr); }), "[l3dInit] Direct3Dを使用できません");
  // Every adapter rejected.
  AddAdapter().caps.maxTextureHeight = 512;
  AddAdapter().hal = false;
  EXPECT_EQ(FatalOf([&] { Init(); }), "[l3dInit] 利用可能なDirect3D対応デバイスがありません");
  EXPECT_EQ(l3dGetAdapterCount(), 0u);
}

TEST(AdapterText, CopiedWithinItsArrayWithoutSplittingACharacter) {
  struct Row {
    std::string text;  // what the array holds (no terminator when it fills the array)
    uint32_t max;
    std::string expected;
  };
  const std::string a254(254, 'a');
  const std::vector<Row> rows = {
      {"plain", 255, "plain"},
      {a254 + "\x82\xA0" + "tail", 255, a254},              // a double-byte character over byte 255
      {a254 + "b" + "\x82\xA0", 255, a254 + "b"},             // ends exactly at 255
      {std::string(300, 'x'), 255, std::string(255, 'x')},
      {std::string(16, 'y'), 255, std::string(16, 'y')},    // fills the array, unterminated
  };
  for (const Row& r : rows) {
    char array[16 + 300];
    std::memset(array, 'Z', sizeof array);
    const uint32_t size = r.text.size() == 16 ? 16 : sizeof array;
    std::memcpy(array, r.text.data(), r.text.size());
    if (r.text.size() < size) array[r.text.size()] = 0;
    char out[256];
    l3dCopyIdentifierText(out, sizeof out, array, size, r.max);
    EXPECT_EQ(std::string(out), r.expected) << r.text.size();
  }
}

}  // namespace

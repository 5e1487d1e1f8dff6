// The system definitions and effect data through the game's loader: round trips of every field
// and kind, the load checks and their messages.
#include <cmath>
#include <cstdio>
#include <string>

#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"

namespace {

using fxtest::B;
using fxtest::Ev;
using fxtest::W;

template <class... A>
std::string Fmt(const char* f, A... a) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

class EffectLoad : public fxtest::Fixture {};

TEST_F(EffectLoad, SystemDefinitionsRoundTrip) {
  l3defx::SystemFile s;
  s.mips = {1, 0};
  L3D_EFFECT_IMAGE a{1, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.25f, {0xDEADBEEFu, 7u}, 1.0f, 0.5f, 0.25f, 0.125f, 5};
  L3D_EFFECT_IMAGE b{0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, {0, 0}, 1.0f, 1.0f, 1.0f, 1.0f, 0};
  s.images = {a, b};
  l3defx::Model m;
  for (int i = 0; i < 6; ++i) m.vertices.push_back({float(i), 1.0f, 2.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.25f, 0.75f});
  m.indices = {0x00010005u, 1, 2};
  s.models = {m};
  std::string bytes = l3defx::WriteSystem(s);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x45\x47\x51\x47", 4));
  ASSERT_EQ(TrySetProp(bytes), "");
  EXPECT_EQ(loaded, (std::vector<std::string>{"fx0:1", "fx1:0"}));
  ASSERT_EQ(manager.textureCount, 2u);
  for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(manager.textures[1].pairs[j].blend, j);
  ASSERT_EQ(manager.imageCount, 2u);
  EXPECT_EQ(std::memcmp(&manager.images[0], &a, 56), 0);
  EXPECT_EQ(std::memcmp(&manager.images[1], &b, 56), 0);
  ASSERT_EQ(manager.modelCount, 1u);
  ASSERT_EQ(manager.models[0].vertexCount, 6u);
  EXPECT_EQ(std::memcmp(manager.models[0].vertices.Get(), m.vertices.data(), 6 * 36), 0);
  ASSERT_EQ(manager.models[0].indexCount, 3u);
  EXPECT_EQ(manager.models[0].indices[0], 5);
  EXPECT_EQ(manager.models[0].indices[2], 2);
  EXPECT_NE(log.find("[L3DEffectManager::_LoadProp] load define prop \"fx\""), std::string::npos) << log;
  EXPECT_EQ(l3defx::ParseSystem(bytes).images[0].unused[0], 0xDEADBEEFu);
}

TEST_F(EffectLoad, MissingFilesLoadEmptyAndSetPropForgetsData) {
  ASSERT_EQ(TrySetProp(fxtest::SmallSystem().mips.empty() ? "" : l3defx::WriteSystem(fxtest::SmallSystem())), "");
  L3D_EFFECT_DATA* d = nullptr;
  ASSERT_EQ(TryLoad(l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0})})), &d), "");
  EXPECT_EQ(manager.GetFirstData(), d);
  EXPECT_EQ(manager.FindData(d->nnid), d);
  pack->files.clear();
  log.clear();
  manager.SetProp(packNumber, "nothing");
  EXPECT_EQ(manager.GetFirstData(), nullptr);
  EXPECT_EQ(manager.imageCount, 0u);
  EXPECT_NE(log.find("[L3DEffectManager::_LoadProp] \"nothing.dat\" isn't exist."), std::string::npos) << log;
  NNID id = renderer.nnids.AddNnid("gone");
  L3D_EFFECT_DATA* e = manager.LoadData(id, packNumber, "gone");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rootCount, 0u);
  EXPECT_EQ(manager.FindData(id), e);
  EXPECT_NE(log.find("[L3DEffectManager::_LoadData] \"gone.dat\" isn't exist"), std::string::npos) << log;
}

// Kind k's values in file order, each distinct, and the p0 to p8 the loader must make of them.
struct KindCase {
  std::vector<uint32_t> file;
  std::vector<uint32_t> p;  // 9 words, 0 where the kind names nothing
};

float Q(double v) { return float(v); }

KindCase CaseFor(uint32_t k) {
  const l3defx::KindInfo& info = l3defx::Kind(k);
  KindCase c;
  c.p.assign(9, 0);
  std::vector<float> f;
  for (size_t i = 0; i < info.values.size(); ++i) f.push_back(0.5f + float(i));
  for (size_t i = 0; i < info.values.size(); ++i)
    c.file.push_back(info.values[i].type == l3defx::ValueType::kFloat ? B(f[i]) : W(int32_t(i) + 1));
  auto pf = [&](int slot, float v) { c.p[slot] = B(v); };
  auto same = [&]() {
    for (size_t i = 0; i < c.file.size(); ++i) c.p[i] = c.file[i];
  };
  const float deg = 0.017453292f;
  switch (k) {
    case 10: case 11: case 29:
      for (int i = 0; i < 4; ++i) {
        c.p[i] = c.file[2 * i];
        c.p[4 + i] = c.file[2 * i + 1];
      }
      if (k == 10) c.p[8] = c.file[8];
      break;
    case 15: case 16: case 20: case 21: case 30: case 31:
      for (int i = 0; i < 3; ++i) {
        c.p[i] = c.file[2 * i];
        c.p[3 + i] = c.file[2 * i + 1];
      }
      if (k == 15 || k == 20) c.p[6] = c.file[6];
      break;
    case 23: case 24: {
      double x = f[0], y = f[1], z = f[2], len = std::sqrt(x * x + y * y + z * z);
      double a = double(f[3] * deg) / 2.0;
      pf(0, Q(x / len * std::sin(a)));
      pf(1, Q(y / len * std::sin(a)));
      pf(2, Q(z / len * std::sin(a)));
      pf(3, Q(std::cos(a)));
      break;
    }
    case 25: case 26: case 32:
      for (int i = 0; i < 3; ++i) {
        c.p[i] = c.file[2 * i];
        c.p[3 + i] = c.file[2 * i + 1];
      }
      pf(6, f[6] * deg);
      pf(7, f[7] * deg);
      if (k == 25) c.p[8] = c.file[8];
      break;
    case 33: case 34: case 35:
      c.p[0] = c.file[0];
      c.p[2] = c.file[1];
      c.p[1] = c.file[2];
      c.p[3] = c.file[3];
      if (k == 33) c.p[4] = c.file[4];
      break;
    default:
      same();
  }
  // Image and model values must pass the checks: image 1 of 4, model -1.
  if (k == 3) c.file = {1, W(-1), 7}, c.p[0] = 1, c.p[1] = W(-1), c.p[2] = 7;
  if (k == 4 || k == 5) c.file = {1, 2, 3, W(-2), 5}, same();
  if (k == 6) c.file = {1, 3, W(-5), 4}, same();
  return c;
}

TEST_F(EffectLoad, EveryKindLoadsItsParameters) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem())), "");
  std::vector<l3defx::Event> events;
  std::vector<KindCase> cases;
  for (uint32_t k = 0; k < 40; ++k) {
    cases.push_back(CaseFor(k));
    events.push_back(Ev(int32_t(k), k, cases.back().file));
  }
  L3D_EFFECT_DATA* d = nullptr;
  ASSERT_EQ(TryLoad(l3defx::WriteEffect(fxtest::OneRoot(events))), "");
  d = manager.GetFirstData();
  ASSERT_EQ(d->rootCount, 1u);
  const L3D_EFFECT_PARTDATA& part = d->roots[0].root;
  ASSERT_EQ(part.eventCount, 40u);
  for (uint32_t k = 0; k < 40; ++k) {
    const L3D_EFFECT_EVENT& e = part.events[k];
    EXPECT_EQ(e.frame, int32_t(k));
    EXPECT_EQ(e.kind, k);
    for (int i = 0; i < 9; ++i) {
      if (k == 23 || k == 24) {
        if (i < 4) {
          EXPECT_NEAR(e.F(i), l3defx::Float(cases[k].p[i]), 2e-7f) << "kind " << k << " p" << i;
        }
      } else {
        EXPECT_EQ(e.p[i], cases[k].p[i]) << "kind " << k << " p" << i;
      }
    }
  }
}

TEST_F(EffectLoad, ZeroAxisIsTheIdentityRotation) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem())), "");
  ASSERT_EQ(TryLoad(l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 23, {B(0.0f), B(0.0f), B(0.0f), B(90.0f)})}))), "");
  const L3D_EFFECT_EVENT& e = manager.GetFirstData()->roots[0].root.events[0];
  EXPECT_EQ(e.F(0), 0.0f);
  EXPECT_EQ(e.F(1), 0.0f);
  EXPECT_EQ(e.F(2), 0.0f);
  EXPECT_EQ(e.F(3), 1.0f);
}

TEST_F(EffectLoad, RootFlagsAndRootPartFlags) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem())), "");
  struct Row {
    uint32_t rootFlags, partFlags, want;
  } rows[] = {{0x10000, 0, 0}, {0x10004, 4, 4}, {1, 0, 0x10001}, {2, 0, 0x10002}, {0, 2, 0x10000}, {0, 1, 0}};
  for (const Row& row : rows) {
    l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 0)});
    f.roots[0].flags = row.rootFlags;
    f.roots[0].root.flags = 0xFFFFFFFFu;
    l3defx::Part p;
    p.flags = row.partFlags;
    f.roots[0].parts = {p};
    ASSERT_EQ(TryLoad(l3defx::WriteEffect(f)), "");
    const L3D_EFFECT_ROOTDATA& r = manager.GetFirstData()->roots[0];
    EXPECT_EQ(r.flags, row.want) << "root flags " << row.rootFlags << " part flags " << row.partFlags;
    EXPECT_EQ(r.root.flags, 0u);
    EXPECT_EQ(r.parts[0].flags, row.partFlags);
  }
}

TEST_F(EffectLoad, Refusals) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem(4))), "");
  const char* full = "effdata.dat";
  auto withVersion = [](uint32_t v) {
    l3defx::EffectFile f = fxtest::OneRoot({});
    f.version = v;
    return l3defx::WriteEffect(f);
  };
  l3defx::Part bad;
  bad.events = {Ev(0, 0), Ev(0, 4, {0, 4, 1, W(-1), 0})};
  struct Row {
    const char* what;
    std::string bytes;
    std::string want;
  } rows[] = {
      {"version 5", withVersion(5), ""},
      {"version 4", withVersion(4), Fmt(l3detext::kTextDataOldVersion, full)},
      {"version 6", withVersion(6), Fmt(l3detext::kTextDataBadVersion, full)},
      {"magic", [] { std::string b = l3defx::WriteEffect(fxtest::OneRoot({})); b[0] ^= 1; return b; }(),
       Fmt(l3detext::kTextDataBadHeader, full)},
      {"kind 40", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 39, {1, 1})})).replace(28, 1, 1, char(40 ^ 28)),
       Fmt(l3detext::kTextPartKind, 40)},
      {"model -5", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 3, {0, W(-5), 0})})), ""},
      {"model -6", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 3, {0, W(-6), 0})})),
       Fmt(l3detext::kTextModelRoot, 0, 1, -6)},
      {"model = count", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 6, {0, 1, 1, 0})})),
       Fmt(l3detext::kTextModelRoot, 0, 1, 1)},
      {"image = count, root", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 0), Ev(0, 3, {4, W(-1), 0})})),
       Fmt(l3detext::kTextImageRoot, 0, 2, 4, 4u)},
      {"image = count, part", l3defx::WriteEffect(fxtest::OneRoot({}, {l3defx::Part{}, bad})),
       Fmt(l3detext::kTextImagePart, 0, 1, 2, 4, 4u)},
      {"image -1", l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 5, {W(-1), 0, 1, 0, 0})})),
       Fmt(l3detext::kTextImageRoot, 0, 1, -1, 4u)},
  };
  for (const Row& row : rows) {
    log.clear();
    EXPECT_EQ(TryLoad(row.bytes), row.want) << row.what;
    if (row.want.find("_CheckImage") != std::string::npos) {
      EXPECT_NE(log.find(Fmt(l3detext::kTextImageError, full)), std::string::npos) << row.what;
    }
    if (row.want.find("_CheckModel") != std::string::npos) {
      EXPECT_NE(log.find(Fmt(l3detext::kTextModelError, full)), std::string::npos) << row.what;
    }
    if (row.want.find("_LoadDataPart") != std::string::npos) {
      EXPECT_NE(log.find(Fmt(l3detext::kTextPartError, full)), std::string::npos) << row.what;
    }
  }
}

TEST_F(EffectLoad, NnidRefusals) {
  lerrDeferredList().Clear();
  EXPECT_THROW(manager.LoadData(0, packNumber, "x"), LExceptGame);
  EXPECT_EQ(LastFatal(), Fmt(l3detext::kTextBadNnid, 0u));
  NNID id = renderer.nnids.AddNnid("Twice");
  manager.LoadData(id, packNumber, "twice");
  EXPECT_THROW(manager.LoadData(id, packNumber, "twice"), LExceptGame);
  EXPECT_EQ(LastFatal(), Fmt(l3detext::kTextDuplicate, "twice"));
  EXPECT_THROW(manager.SetSeGroups(nullptr, 0, nullptr), LExceptGame);
  EXPECT_EQ(LastFatal(), l3detext::kTextBadData);
}

TEST_F(EffectLoad, SystemRefusals) {
  const char* full = "fx.dat";
  l3defx::SystemFile badTexture = fxtest::SmallSystem(2);
  badTexture.images[1].texture = 1;
  l3defx::SystemFile badIndex = fxtest::SmallSystem(1);
  badIndex.models[0].indices[3] = 0xFFFF0004u;
  l3defx::SystemFile version = fxtest::SmallSystem(1);
  version.version = 1;
  std::string magic = l3defx::WriteSystem(fxtest::SmallSystem(1));
  magic[3] ^= 0x20;
  struct Row {
    const char* what;
    std::string bytes;
    std::string want;
  } rows[] = {
      {"good", l3defx::WriteSystem(fxtest::SmallSystem(1)), ""},
      {"magic", magic, Fmt(l3detext::kTextSysBadHeader, full)},
      {"version", l3defx::WriteSystem(version), Fmt(l3detext::kTextSysBadVersion, full)},
      {"texture number", l3defx::WriteSystem(badTexture), Fmt(l3detext::kTextSysImageTexture, full, 1u, 1u, 1u)},
      {"index", l3defx::WriteSystem(badIndex), Fmt(l3detext::kTextSysModelIndex, full, 0u, 4u, 4u)},
  };
  for (const Row& row : rows) EXPECT_EQ(TrySetProp(row.bytes), row.want) << row.what;
}

}  // namespace

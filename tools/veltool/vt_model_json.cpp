// The model document to JSON and back.
//
// Numbers: u32 and byte fields as unsigned integers; each f32 as the number of its exact value
// (a double that reads back to the same bits), NaN and infinities as a "0x" string of the bits.
// Texts and names: a string when the bytes convert from code page 932 to UTF-8 and back
// unchanged, else {"hex": "..."}. Refs: null for {0, 0, 0}, a string (authoring: a text whose pool
// is laid out), or {"P", "B", "L", "text"}. Untyped runs of bytes: hex strings.
#include "tools/veltool/vt_model_json.h"

#include <cmath>
#include <cstring>
#include <set>

#include "gfx3d/model/l3d_object_data.h"
#include "platform/sys/codepage.h"
#include "tools/veltool/vt_json_float.h"

using l3ddoc::DocError;

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw DocError(path + ": " + what); }
std::string At(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// ---- Values out ------------------------------------------------------------------------------------

VtJson F(float f) { return VtJsonFloat(f); }

template <size_t N>
VtJson Fs(const std::array<float, N>& v) {
  VtJson a = VtJson::array();
  for (float f : v) a.push_back(F(f));
  return a;
}

const char kHexDigits[] = "0123456789abcdef";

std::string HexOf(const void* p, size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<const uint8_t*>(p)[i];
    s.push_back(kHexDigits[b >> 4]);
    s.push_back(kHexDigits[b & 15]);
  }
  return s;
}

VtJson T(const std::string& s) {
  std::string utf8 = sys::Cp932ToUtf8(s);
  std::string back;
  if (sys::Utf8ToCp932(utf8, back) && back == s) return utf8;
  VtJson o = VtJson::object();
  o["hex"] = HexOf(s.data(), s.size());
  return o;
}

VtJson R(const l3ddoc::Ref& r) {
  if (r.p == 0 && r.b == 0 && r.l == 0) return nullptr;
  VtJson o = VtJson::object();
  o["P"] = r.p;
  o["B"] = r.b;
  o["L"] = r.l;
  if (r.text) o["text"] = T(*r.text);
  return o;
}

template <size_t N>
VtJson H(const l3ddoc::Bytes<N>& b) {
  return HexOf(b.data(), N);
}

template <class T, class Fn>
VtJson List(const std::vector<T>& v, Fn fn) {
  VtJson a = VtJson::array();
  for (const T& x : v) a.push_back(fn(x));
  return a;
}

VtJson ShaderJ(const l3ddoc::Shader& s) {
  VtJson o = VtJson::object();
  o["kind"] = s.kind;
  if (s.kind <= 2) {
    o["colour1"] = Fs(s.colour1);
    o["colour2"] = Fs(s.colour2);
  }
  if (s.kind != 0) {
    o["texture1"] = R(s.texture1);
    o["value1"] = F(s.value1);
  }
  if (s.kind == 4 || s.kind == 5) {
    o["texture2"] = R(s.texture2);
    o["value2"] = F(s.value2);
  }
  if (s.kind == 2 || s.kind == 5) o["vector"] = Fs(s.vector);
  o["name1"] = R(s.name1);
  o["name2"] = R(s.name2);
  o["blend"] = s.blend;
  o["edgeWidth"] = F(s.edgeWidth);
  o["edgeColour"] = Fs(s.edgeColour);
  return o;
}

VtJson AreaJ(const l3ddoc::TexArea& a) {
  VtJson o = VtJson::object();
  o["name"] = R(a.name);
  o["part"] = R(a.part);
  o["mesh"] = R(a.mesh);
  o["texture"] = R(a.texture);
  o["u"] = F(a.u);
  o["v"] = F(a.v);
  o["width"] = F(a.width);
  o["height"] = F(a.height);
  return o;
}

VtJson EventJ(const l3ddoc::Event& e, uint32_t v) {
  VtJson o = VtJson::object();
  o["kind"] = e.kind;
  switch (e.kind) {
    case 0:
      o["source"] = R(e.source);
      o["target"] = R(e.target);
      break;
    case 1:
      if (v >= 9) o["group"] = e.group;
      o["sound"] = e.sound;
      if (v >= 13) o["choices"] = e.choices;
      o["part"] = R(e.part);
      o["bone"] = R(e.bone);
      break;
    case 2:
    case 3:
      o["root"] = e.root;
      o["part"] = R(e.part);
      o["bone"] = R(e.bone);
      o["position"] = Fs(e.position);
      o["rotation"] = Fs(e.rotation);
      o["scale"] = Fs(e.scale);
      o["further"] = R(e.further);
      if (v >= 10) {
        o["trail1Part"] = R(e.trail1Part);
        o["trail1Bone"] = R(e.trail1Bone);
      }
      if (v >= 11) {
        o["trail2Part"] = R(e.trail2Part);
        o["trail2Bone"] = R(e.trail2Bone);
      }
      if (v >= 12) o["life"] = e.life;
      break;
    case 4:
      o["coll"] = R(e.coll);
      o["flags"] = e.flags;
      break;
    case 5:
      o["targetFrame"] = e.targetFrame;
      break;
    default:
      o["part"] = R(e.part);
      o["mesh"] = R(e.mesh);
      o["wave"] = e.wave;
      o["waveU"] = F(e.waveU);
      o["waveV"] = F(e.waveV);
      o["relative"] = e.relative;
      o["baseU"] = F(e.baseU);
      o["baseV"] = F(e.baseV);
      o["periodU"] = e.periodU;
      o["periodV"] = e.periodV;
      o["scroll"] = e.scroll;
      o["speedU"] = F(e.speedU);
      o["speedV"] = F(e.speedV);
      o["limitU"] = F(e.limitU);
      o["limitV"] = F(e.limitV);
      break;
  }
  o["frame"] = e.frame;
  return o;
}

void EventsJ(VtJson& o, const l3ddoc::EventList& list, uint32_t v) {
  if (list.emptyCount != 0) o["eventsEmptyCount"] = list.emptyCount;
  o["events"] = List(list.items, [&](const l3ddoc::Event& e) { return EventJ(e, v); });
}

VtJson MapJ(const l3ddoc::Map& m) {
  VtJson o = VtJson::object();
  o["name"] = T(m.name);
  o["entries"] = List(m.entries, [](const l3ddoc::MapEntry& e) {
    VtJson x = VtJson::object();
    x["mesh"] = e.mesh;
    x["vertex"] = e.vertex;
    x["data"] = Fs(e.data);
    return x;
  });
  return o;
}

VtJson BoneJ(const l3ddoc::Bone& b) {
  VtJson o = VtJson::object();
  o["name"] = T(b.name);
  o["wmap"] = T(b.wmap);
  o["position"] = Fs(b.position);
  o["second"] = Fs(b.second);
  o["children"] = List(b.children, BoneJ);
  return o;
}

VtJson VertexJ(const L3D_RENDERER_VERTEX& x) {
  VtJson o = VtJson::object();
  o["position"] = Fs(std::array<float, 3>{x.x, x.y, x.z});
  o["weights"] = Fs(std::array<float, 4>{x.weight[0], x.weight[1], x.weight[2], x.weight[3]});
  o["palette"] = {x.palette[0], x.palette[1], x.palette[2], x.palette[3]};
  o["normal"] = Fs(std::array<float, 3>{x.nx, x.ny, x.nz});
  o["colour"] = x.colour;
  o["uv"] = Fs(std::array<float, 2>{x.u, x.v});
  return o;
}

VtJson PartJ(const l3ddoc::Part& p, uint32_t v) {
  VtJson o = VtJson::object();
  o["name"] = T(p.name);
  o["pool"] = T(p.pool.value_or(""));
  o["colours"] = p.colours;
  o["uvs"] = List(p.uvs, Fs<2>);
  o["meshes"] = List(p.meshes, [&](const l3ddoc::Mesh& m) {
    VtJson x = VtJson::object();
    x["name"] = T(m.name);
    x["flags"] = m.flags;
    x["texture"] = T(m.texture);
    x["primType"] = m.primType;
    x["primCount"] = m.primCount;
    x["indices"] = m.indices;
    x["vertices"] = m.vertices;
    x["positions"] = List(m.positions, Fs<3>);
    x["normals"] = List(m.normals, Fs<3>);
    if (v >= 8 && m.pivot) x["pivot"] = Fs(*m.pivot);
    return x;
  });
  o["wmaps"] = List(p.wmaps, MapJ);
  o["mmaps"] = List(p.mmaps, MapJ);
  o["bones"] = List(p.bones, BoneJ);
  o["shaders"] = List(p.shaders, ShaderJ);
  if (v >= 2 && p.runtimes)
    o["runtimes"] = List(*p.runtimes, [](const l3ddoc::Runtime& rt) {
      VtJson x = VtJson::object();
      x["mesh"] = rt.mesh;
      x["vertices"] = List(rt.vertices, VertexJ);
      x["blend"] = rt.blend;
      x["indices"] = rt.indices;
      x["primType"] = rt.primType;
      x["primCount"] = rt.primCount;
      x["palette"] = rt.palette;
      return x;
    });
  return o;
}

VtJson NodeJ(const l3ddoc::LegacyNode& n) {
  VtJson o = VtJson::object();
  o["words"] = n.words;
  o["children"] = List(n.children, NodeJ);
  return o;
}

// ---- Values in -------------------------------------------------------------------------------------

// An object whose keys are taken one by one; Done refuses the keys nobody took.
class In {
 public:
  In(const VtJson& j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) Fail(path_, "expected an object");
  }
  const VtJson* Get(const char* key) {
    used_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  std::string Path(const char* key) const { return path_ + "." + key; }
  void Done() const {
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!used_.count(it.key())) Fail(path_ + "." + it.key(), "unknown key");
  }

 private:
  const VtJson& j_;
  std::string path_;
  std::set<std::string> used_;
};

uint64_t ToUInt(const VtJson& j, const std::string& path, uint64_t max) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
    Fail(path, "expected an unsigned integer");
  uint64_t v = j.get<uint64_t>();
  if (v > max) Fail(path, "at most " + std::to_string(max));
  return v;
}

float ToF(const VtJson& j, const std::string& path) { return VtJsonToFloat<DocError>(j, path); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FromHex(const VtJson& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected a hex string");
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() % 2 != 0) Fail(path, "odd number of hex digits");
  std::string out(s.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) Fail(path, "not a hex digit");
    out[i] = char(hi << 4 | lo);
  }
  return out;
}

template <size_t N>
void ToBytes(const VtJson* j, l3ddoc::Bytes<N>& out, const std::string& path) {
  if (j == nullptr) return;
  std::string b = FromHex(*j, path);
  if (b.size() != N) Fail(path, "expected " + std::to_string(N) + " bytes");
  std::memcpy(out.data(), b.data(), N);
}

std::string ToT(const VtJson& j, const std::string& path) {
  if (j.is_string()) {
    std::string out;
    if (!sys::Utf8ToCp932(j.get<std::string>(), out)) Fail(path, "a character code page 932 cannot hold");
    return out;
  }
  if (j.is_object()) {
    In in(j, path);
    const VtJson* h = in.Get("hex");
    in.Done();
    if (h == nullptr) Fail(path, "expected a string or {\"hex\": ...}");
    return FromHex(*h, path + ".hex");
  }
  Fail(path, "expected a string or {\"hex\": ...}");
}

template <size_t N>
void ToFs(const VtJson* j, std::array<float, N>& out, const std::string& path) {
  if (j == nullptr) return;
  if (!j->is_array() || j->size() != N) Fail(path, "expected " + std::to_string(N) + " numbers");
  for (size_t i = 0; i < N; ++i) out[i] = ToF((*j)[i], At(path, i));
}

l3ddoc::Ref ToR(const VtJson* j, const std::string& path) {
  l3ddoc::Ref r;
  if (j == nullptr || j->is_null()) return r;
  if (j->is_string()) {
    r.text = ToT(*j, path);
    return r;
  }
  In in(*j, path);
  if (const VtJson* x = in.Get("P")) r.p = uint32_t(ToUInt(*x, in.Path("P"), 0xFFFFFFFFu));
  if (const VtJson* x = in.Get("B")) r.b = uint32_t(ToUInt(*x, in.Path("B"), 0xFFFFFFFFu));
  if (const VtJson* x = in.Get("L")) r.l = uint32_t(ToUInt(*x, in.Path("L"), 0xFFFFFFFFu));
  if (const VtJson* x = in.Get("text")) r.text = ToT(*x, in.Path("text"));
  in.Done();
  return r;
}

// Field readers over an In.
struct Fields {
  In& in;
  void U(const char* k, uint32_t& out) {
    if (const VtJson* x = in.Get(k)) out = uint32_t(ToUInt(*x, in.Path(k), 0xFFFFFFFFu));
  }
  void B(const char* k, uint8_t& out) {
    if (const VtJson* x = in.Get(k)) out = uint8_t(ToUInt(*x, in.Path(k), 255));
  }
  void Fl(const char* k, float& out) {
    if (const VtJson* x = in.Get(k)) out = ToF(*x, in.Path(k));
  }
  template <size_t N>
  void V(const char* k, std::array<float, N>& out) {
    ToFs(in.Get(k), out, in.Path(k));
  }
  void Tx(const char* k, std::string& out) {
    if (const VtJson* x = in.Get(k)) out = ToT(*x, in.Path(k));
  }
  void OptTx(const char* k, std::optional<std::string>& out) {
    if (const VtJson* x = in.Get(k)) out = ToT(*x, in.Path(k));
  }
  void Rf(const char* k, l3ddoc::Ref& out) { out = ToR(in.Get(k), in.Path(k)); }
  template <class T, class Fn>
  void L(const char* k, std::vector<T>& out, Fn fn) {
    const VtJson* x = in.Get(k);
    if (x == nullptr) return;
    if (!x->is_array()) Fail(in.Path(k), "expected an array");
    out.clear();
    out.reserve(x->size());
    for (size_t i = 0; i < x->size(); ++i) out.push_back(fn((*x)[i], At(in.Path(k), i)));
  }
  template <class T>
  void Us(const char* k, std::vector<T>& out, uint64_t max) {
    L(k, out, [&](const VtJson& j, const std::string& p) { return T(ToUInt(j, p, max)); });
  }
};

l3ddoc::Shader ShaderF(const VtJson& j, const std::string& path) {
  l3ddoc::Shader s;
  In in(j, path);
  Fields f{in};
  f.U("kind", s.kind);
  f.V("colour1", s.colour1);
  f.V("colour2", s.colour2);
  f.Rf("texture1", s.texture1);
  f.Fl("value1", s.value1);
  f.Rf("texture2", s.texture2);
  f.Fl("value2", s.value2);
  f.V("vector", s.vector);
  f.Rf("name1", s.name1);
  f.Rf("name2", s.name2);
  f.U("blend", s.blend);
  f.Fl("edgeWidth", s.edgeWidth);
  f.V("edgeColour", s.edgeColour);
  in.Done();
  return s;
}

l3ddoc::TexArea AreaF(const VtJson& j, const std::string& path) {
  l3ddoc::TexArea a;
  In in(j, path);
  Fields f{in};
  f.Rf("name", a.name);
  f.Rf("part", a.part);
  f.Rf("mesh", a.mesh);
  f.Rf("texture", a.texture);
  f.Fl("u", a.u);
  f.Fl("v", a.v);
  f.Fl("width", a.width);
  f.Fl("height", a.height);
  in.Done();
  return a;
}

l3ddoc::Event EventF(const VtJson& j, const std::string& path) {
  l3ddoc::Event e;
  In in(j, path);
  Fields f{in};
  f.U("kind", e.kind);
  switch (e.kind) {
    case 0:
      f.Rf("source", e.source);
      f.Rf("target", e.target);
      break;
    case 1:
      f.U("group", e.group);
      f.U("sound", e.sound);
      f.Us("choices", e.choices, 0xFFFFFFFFu);
      f.Rf("part", e.part);
      f.Rf("bone", e.bone);
      break;
    case 2:
    case 3:
      f.U("root", e.root);
      f.Rf("part", e.part);
      f.Rf("bone", e.bone);
      f.V("position", e.position);
      f.V("rotation", e.rotation);
      f.V("scale", e.scale);
      f.Rf("further", e.further);
      f.Rf("trail1Part", e.trail1Part);
      f.Rf("trail1Bone", e.trail1Bone);
      f.Rf("trail2Part", e.trail2Part);
      f.Rf("trail2Bone", e.trail2Bone);
      f.U("life", e.life);
      break;
    case 4:
      f.Rf("coll", e.coll);
      f.U("flags", e.flags);
      break;
    case 5:
      f.U("targetFrame", e.targetFrame);
      break;
    case 6:
      f.Rf("part", e.part);
      f.Rf("mesh", e.mesh);
      f.B("wave", e.wave);
      f.Fl("waveU", e.waveU);
      f.Fl("waveV", e.waveV);
      f.B("relative", e.relative);
      f.Fl("baseU", e.baseU);
      f.Fl("baseV", e.baseV);
      f.U("periodU", e.periodU);
      f.U("periodV", e.periodV);
      f.B("scroll", e.scroll);
      f.Fl("speedU", e.speedU);
      f.Fl("speedV", e.speedV);
      f.Fl("limitU", e.limitU);
      f.Fl("limitV", e.limitV);
      break;
    default:
      Fail(in.Path("kind"), "0 to 6, not " + std::to_string(e.kind));
  }
  f.U("frame", e.frame);
  in.Done();
  return e;
}

void EventsF(Fields& f, l3ddoc::EventList& list) {
  f.U("eventsEmptyCount", list.emptyCount);
  f.L("events", list.items, EventF);
}

l3ddoc::Map MapF(const VtJson& j, const std::string& path) {
  l3ddoc::Map m;
  In in(j, path);
  Fields f{in};
  f.Tx("name", m.name);
  f.L("entries", m.entries, [](const VtJson& x, const std::string& p) {
    l3ddoc::MapEntry e;
    In ein(x, p);
    Fields ef{ein};
    ef.U("mesh", e.mesh);
    ef.U("vertex", e.vertex);
    ef.V("data", e.data);
    ein.Done();
    return e;
  });
  in.Done();
  return m;
}

l3ddoc::Bone BoneF(const VtJson& j, const std::string& path, uint32_t depth) {
  if (depth >= kL3DMaxBoneDepth) Fail(path, "bones nest deeper than 1024");
  l3ddoc::Bone b;
  In in(j, path);
  Fields f{in};
  f.Tx("name", b.name);
  f.Tx("wmap", b.wmap);
  f.V("position", b.position);
  f.V("second", b.second);
  f.L("children", b.children, [&](const VtJson& x, const std::string& p) { return BoneF(x, p, depth + 1); });
  in.Done();
  return b;
}

L3D_RENDERER_VERTEX VertexF(const VtJson& j, const std::string& path) {
  L3D_RENDERER_VERTEX x{};
  In in(j, path);
  Fields f{in};
  std::array<float, 3> p{}, n{};
  std::array<float, 4> w{};
  std::array<float, 2> uv{};
  std::vector<uint8_t> pal;
  f.V("position", p);
  f.V("weights", w);
  f.Us("palette", pal, 255);
  if (in.Get("palette") != nullptr && pal.size() != 4) Fail(in.Path("palette"), "expected 4 bytes");
  f.V("normal", n);
  f.U("colour", x.colour);
  f.V("uv", uv);
  in.Done();
  x.x = p[0], x.y = p[1], x.z = p[2];
  for (int i = 0; i < 4; ++i) x.weight[i] = w[i], x.palette[i] = pal.empty() ? 0 : pal[i];
  x.nx = n[0], x.ny = n[1], x.nz = n[2];
  x.u = uv[0], x.v = uv[1];
  return x;
}

l3ddoc::Part PartF(const VtJson& j, const std::string& path) {
  l3ddoc::Part p;
  In in(j, path);
  Fields f{in};
  f.Tx("name", p.name);
  f.OptTx("pool", p.pool);
  f.Us("colours", p.colours, 0xFFFFFFFFu);
  f.L("uvs", p.uvs, [](const VtJson& x, const std::string& q) {
    l3ddoc::Vec2 v{};
    ToFs(&x, v, q);
    return v;
  });
  f.L("meshes", p.meshes, [](const VtJson& x, const std::string& q) {
    l3ddoc::Mesh m;
    In min(x, q);
    Fields mf{min};
    mf.Tx("name", m.name);
    mf.U("flags", m.flags);
    mf.Tx("texture", m.texture);
    mf.U("primType", m.primType);
    mf.U("primCount", m.primCount);
    mf.Us("indices", m.indices, 0xFFFFFFFFu);
    mf.L("vertices", m.vertices, [](const VtJson& y, const std::string& r) {
      if (!y.is_array() || y.size() != 4) Fail(r, "expected 4 unsigned integers");
      std::array<uint32_t, 4> v{};
      for (size_t i = 0; i < 4; ++i) v[i] = uint32_t(ToUInt(y[i], At(r, i), 0xFFFFFFFFu));
      return v;
    });
    auto vec3 = [](const VtJson& y, const std::string& r) {
      l3ddoc::Vec3 v{};
      ToFs(&y, v, r);
      return v;
    };
    mf.L("positions", m.positions, vec3);
    mf.L("normals", m.normals, vec3);
    if (const VtJson* pv = min.Get("pivot")) {
      m.pivot.emplace();
      ToFs(pv, *m.pivot, min.Path("pivot"));
    }
    min.Done();
    return m;
  });
  f.L("wmaps", p.wmaps, MapF);
  f.L("mmaps", p.mmaps, MapF);
  f.L("bones", p.bones, [](const VtJson& x, const std::string& q) { return BoneF(x, q, 0); });
  f.L("shaders", p.shaders, ShaderF);
  if (in.Get("runtimes") != nullptr) {
    p.runtimes.emplace();
    f.L("runtimes", *p.runtimes, [](const VtJson& x, const std::string& q) {
      l3ddoc::Runtime rt;
      In rin(x, q);
      Fields rf{rin};
      rf.U("mesh", rt.mesh);
      rf.L("vertices", rt.vertices, VertexF);
      rf.U("blend", rt.blend);
      rf.Us("indices", rt.indices, 0xFFFF);
      rf.U("primType", rt.primType);
      rf.U("primCount", rt.primCount);
      rf.Us("palette", rt.palette, 0xFFFFFFFFu);
      rin.Done();
      return rt;
    });
  }
  in.Done();
  return p;
}

l3ddoc::LegacyNode NodeF(const VtJson& j, const std::string& path, uint32_t depth) {
  if (depth >= kL3DMaxBoneDepth) Fail(path, "the tree nests deeper than 1024");
  l3ddoc::LegacyNode n;
  In in(j, path);
  Fields f{in};
  std::vector<uint32_t> w;
  f.Us("words", w, 0xFFFFFFFFu);
  if (in.Get("words") != nullptr && w.size() != 3) Fail(in.Path("words"), "expected 3 unsigned integers");
  for (size_t i = 0; i < w.size(); ++i) n.words[i] = w[i];
  f.L("children", n.children, [&](const VtJson& x, const std::string& q) { return NodeF(x, q, depth + 1); });
  in.Done();
  return n;
}

template <size_t N>
std::vector<l3ddoc::Bytes<N>> BlocksF(In& in, const char* key) {
  std::vector<l3ddoc::Bytes<N>> out;
  Fields f{in};
  f.L(key, out, [](const VtJson& x, const std::string& q) {
    l3ddoc::Bytes<N> b{};
    ToBytes(&x, b, q);
    return b;
  });
  return out;
}

}  // namespace

VtJson VtModelToJson(const l3ddoc::Model& m) {
  uint32_t v = m.version;
  VtJson o = VtJson::object();
  o["magic"] = m.magic;
  o["version"] = v;
  o["name"] = T(m.name);
  o["pool"] = T(m.pool.value_or(""));
  if (v == 0) o["word0"] = m.word0;
  o["shaders"] = List(m.shaders, ShaderJ);
  o["texAreas"] = List(m.texAreas, AreaJ);
  EventsJ(o, m.events, v);
  o["parts"] = List(m.parts, [&](const l3ddoc::Part& p) { return PartJ(p, v); });
  o["groups"] = List(m.groups, [](const l3ddoc::Group& g) {
    VtJson x = VtJson::object();
    x["name"] = T(g.name);
    if (g.emptyCount != 0) x["entriesEmptyCount"] = g.emptyCount;
    x["entries"] = List(g.entries, [](const l3ddoc::Entry& e) {
      VtJson y = VtJson::object();
      y["part"] = e.part;
      y["pool"] = T(e.pool.value_or(""));
      y["linkPart"] = e.linkPart;
      y["linkBone"] = e.linkBone;
      y["vector"] = Fs(e.vector);
      y["shaders"] = List(e.shaders, ShaderJ);
      return y;
    });
    return x;
  });
  if (v <= 3) {
    o["legacyColls"] = List(m.legacyColls, [](const l3ddoc::LegacyColl& c) {
      VtJson x = VtJson::object();
      x["word1"] = c.word1;
      x["value"] = F(c.value);
      x["text1"] = T(c.text1);
      x["text2"] = T(c.text2);
      x["word2"] = c.word2;
      x["word3"] = c.word3;
      x["word4"] = c.word4;
      x["block"] = H(c.block);
      return x;
    });
  } else {
    bool noRadius = v == 5 || v == 6;
    o["colls"] = List(m.colls, [&](const l3ddoc::Coll& c) {
      VtJson x = VtJson::object();
      x["name"] = T(c.name);
      x["name2"] = T(c.name2);
      x["type"] = c.type;
      x["flags"] = c.flags;
      x["spheres"] = List(c.spheres, [&](const l3ddoc::Sphere& s) {
        VtJson y = VtJson::object();
        y["part"] = s.part;
        y["bone"] = s.bone;
        y["centre"] = Fs(s.centre);
        if (noRadius)
          y["dropped"] = H(s.dropped);
        else
          y["radius"] = F(s.radius);
        return y;
      });
      return x;
    });
  }
  if (v == 6)
    o["legacyA"] = List(m.legacyA, [](const l3ddoc::LegacyA& a) {
      VtJson x = VtJson::object();
      x["text1"] = T(a.text1);
      x["text2"] = T(a.text2);
      x["word"] = a.word;
      x["entries"] = List(a.entries, [](const l3ddoc::LegacyAEntry& e) {
        VtJson y = VtJson::object();
        y["kind"] = e.kind;
        y["block12"] = H(e.block12);
        y["block16"] = H(e.block16);
        y["values"] = Fs(e.values);
        if (e.kind == 1) y["extra"] = H(e.extra);
        if (e.kind == 2 || e.kind == 3) y["extraValue"] = F(e.extraValue);
        return y;
      });
      return x;
    });
  if (v <= 6)
    o["legacyB"] = List(m.legacyB, [](const l3ddoc::LegacyB& b) {
      VtJson x = VtJson::object();
      x["text1"] = T(b.text1);
      x["text2"] = T(b.text2);
      x["blocksA"] = List(b.blocksA, H<316>);
      x["tree"] = List(b.tree, NodeJ);
      x["blocksB"] = List(b.blocksB, H<304>);
      x["triples"] = b.triples;
      return x;
    });
  o["anims"] = List(m.anims, [&](const l3ddoc::Anim& a) {
    VtJson x = VtJson::object();
    x["name"] = T(a.name);
    x["pool"] = T(a.pool.value_or(""));
    x["flags"] = a.flags;
    x["last"] = a.last;
    x["loop"] = a.loop;
    x["group"] = a.group;
    x["shaders"] = List(a.shaders, ShaderJ);
    x["texAreas"] = List(a.texAreas, AreaJ);
    EventsJ(x, a.events, v);
    x["motions"] = List(a.motions, [](const l3ddoc::Motion& mo) {
      VtJson y = VtJson::object();
      y["part"] = mo.part;
      y["bone"] = mo.bone;
      y["keys"] = List(mo.keys, [](const l3ddoc::Key& k) {
        VtJson z = VtJson::object();
        z["frame"] = k.frame;
        z["flags"] = k.flags;
        z["position"] = Fs(k.position);
        z["rotation"] = Fs(k.rotation);
        z["scale"] = Fs(k.scale);
        return z;
      });
      y["groups"] = List(mo.groups, [](const l3ddoc::MorphGroup& g) {
        VtJson z = VtJson::object();
        z["name"] = T(g.name);
        z["morphs"] = List(g.morphs, [](const l3ddoc::Morph& mp) {
          VtJson w = VtJson::object();
          w["frame"] = mp.frame;
          w["map"] = mp.map;
          return w;
        });
        return z;
      });
      return y;
    });
    return x;
  });
  if (!m.trailing.empty()) o["trailing"] = HexOf(m.trailing.data(), m.trailing.size());
  return o;
}

l3ddoc::Model VtModelFromJson(const VtJson& j) {
  l3ddoc::Model m;
  In in(j, "$");
  Fields f{in};
  f.U("magic", m.magic);
  f.U("version", m.version);
  f.Tx("name", m.name);
  f.OptTx("pool", m.pool);
  f.U("word0", m.word0);
  f.L("shaders", m.shaders, ShaderF);
  f.L("texAreas", m.texAreas, AreaF);
  EventsF(f, m.events);
  f.L("parts", m.parts, PartF);
  f.L("groups", m.groups, [](const VtJson& x, const std::string& p) {
    l3ddoc::Group g;
    In gin(x, p);
    Fields gf{gin};
    gf.Tx("name", g.name);
    gf.U("entriesEmptyCount", g.emptyCount);
    gf.L("entries", g.entries, [](const VtJson& y, const std::string& q) {
      l3ddoc::Entry e;
      In ein(y, q);
      Fields ef{ein};
      ef.U("part", e.part);
      ef.OptTx("pool", e.pool);
      ef.U("linkPart", e.linkPart);
      ef.U("linkBone", e.linkBone);
      ef.V("vector", e.vector);
      ef.L("shaders", e.shaders, ShaderF);
      ein.Done();
      return e;
    });
    gin.Done();
    return g;
  });
  f.L("legacyColls", m.legacyColls, [](const VtJson& x, const std::string& p) {
    l3ddoc::LegacyColl c;
    In cin(x, p);
    Fields cf{cin};
    cf.U("word1", c.word1);
    cf.Fl("value", c.value);
    cf.Tx("text1", c.text1);
    cf.Tx("text2", c.text2);
    cf.U("word2", c.word2);
    cf.U("word3", c.word3);
    cf.U("word4", c.word4);
    ToBytes(cin.Get("block"), c.block, cin.Path("block"));
    cin.Done();
    return c;
  });
  f.L("colls", m.colls, [](const VtJson& x, const std::string& p) {
    l3ddoc::Coll c;
    In cin(x, p);
    Fields cf{cin};
    cf.Tx("name", c.name);
    cf.Tx("name2", c.name2);
    cf.U("type", c.type);
    cf.U("flags", c.flags);
    cf.L("spheres", c.spheres, [](const VtJson& y, const std::string& q) {
      l3ddoc::Sphere s;
      In sin(y, q);
      Fields sf{sin};
      sf.U("part", s.part);
      sf.U("bone", s.bone);
      sf.V("centre", s.centre);
      sf.Fl("radius", s.radius);
      ToBytes(sin.Get("dropped"), s.dropped, sin.Path("dropped"));
      sin.Done();
      return s;
    });
    cin.Done();
    return c;
  });
  f.L("legacyA", m.legacyA, [](const VtJson& x, const std::string& p) {
    l3ddoc::LegacyA a;
    In ain(x, p);
    Fields af{ain};
    af.Tx("text1", a.text1);
    af.Tx("text2", a.text2);
    af.U("word", a.word);
    af.L("entries", a.entries, [](const VtJson& y, const std::string& q) {
      l3ddoc::LegacyAEntry e;
      In ein(y, q);
      Fields ef{ein};
      ef.U("kind", e.kind);
      ToBytes(ein.Get("block12"), e.block12, ein.Path("block12"));
      ToBytes(ein.Get("block16"), e.block16, ein.Path("block16"));
      ef.V("values", e.values);
      ToBytes(ein.Get("extra"), e.extra, ein.Path("extra"));
      ef.Fl("extraValue", e.extraValue);
      ein.Done();
      return e;
    });
    ain.Done();
    return a;
  });
  f.L("legacyB", m.legacyB, [](const VtJson& x, const std::string& p) {
    l3ddoc::LegacyB b;
    In bin(x, p);
    Fields bf{bin};
    bf.Tx("text1", b.text1);
    bf.Tx("text2", b.text2);
    b.blocksA = BlocksF<316>(bin, "blocksA");
    bf.L("tree", b.tree, [](const VtJson& y, const std::string& q) { return NodeF(y, q, 0); });
    b.blocksB = BlocksF<304>(bin, "blocksB");
    bf.L("triples", b.triples, [](const VtJson& y, const std::string& q) {
      if (!y.is_array() || y.size() != 3) Fail(q, "expected 3 unsigned integers");
      std::array<uint32_t, 3> t{};
      for (size_t i = 0; i < 3; ++i) t[i] = uint32_t(ToUInt(y[i], At(q, i), 0xFFFFFFFFu));
      return t;
    });
    bin.Done();
    return b;
  });
  f.L("anims", m.anims, [](const VtJson& x, const std::string& p) {
    l3ddoc::Anim a;
    In ain(x, p);
    Fields af{ain};
    af.Tx("name", a.name);
    af.OptTx("pool", a.pool);
    af.U("flags", a.flags);
    af.U("last", a.last);
    af.U("loop", a.loop);
    af.U("group", a.group);
    af.L("shaders", a.shaders, ShaderF);
    af.L("texAreas", a.texAreas, AreaF);
    EventsF(af, a.events);
    af.L("motions", a.motions, [](const VtJson& y, const std::string& q) {
      l3ddoc::Motion mo;
      In min(y, q);
      Fields mf{min};
      mf.U("part", mo.part);
      mf.U("bone", mo.bone);
      mf.L("keys", mo.keys, [](const VtJson& z, const std::string& r) {
        l3ddoc::Key k;
        In kin(z, r);
        Fields kf{kin};
        kf.U("frame", k.frame);
        kf.U("flags", k.flags);
        kf.V("position", k.position);
        kf.V("rotation", k.rotation);
        kf.V("scale", k.scale);
        kin.Done();
        return k;
      });
      mf.L("groups", mo.groups, [](const VtJson& z, const std::string& r) {
        l3ddoc::MorphGroup g;
        In gin(z, r);
        Fields gf{gin};
        gf.Tx("name", g.name);
        gf.L("morphs", g.morphs, [](const VtJson& w, const std::string& s) {
          l3ddoc::Morph mp;
          In pin(w, s);
          Fields pf{pin};
          pf.U("frame", mp.frame);
          pf.U("map", mp.map);
          pin.Done();
          return mp;
        });
        gin.Done();
        return g;
      });
      min.Done();
      return mo;
    });
    ain.Done();
    return a;
  });
  if (const VtJson* t = in.Get("trailing")) m.trailing = FromHex(*t, "$.trailing");
  in.Done();
  return m;
}

// JSON of the effect documents. Floats are numbers that read back to the same bits; NaN and the
// infinities are "0x" and the eight hex digits of their bits. Every key is required and no other
// key is accepted, so a dump builds back to the same bytes.
#include "tools/veltool/vt_effect_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tools/veltool/vt_json_float.h"

namespace {

using J = VtEffectJson;
using l3defx::DocError;

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw DocError(path + ": " + what); }

J F(float f) { return VtJsonFloat(f); }
float ToF(const J& j, const std::string& path) { return VtJsonToFloat<DocError>(j, path); }

int64_t ToInt(const J& j, const std::string& path, int64_t lo, int64_t hi) {
  if (!j.is_number_integer()) Fail(path, "expected an integer");
  int64_t v;
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) Fail(path, "out of range");
    v = int64_t(u);
  } else {
    v = j.get<int64_t>();
  }
  if (v < lo || v > hi) Fail(path, "from " + std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}
uint32_t ToU32(const J& j, const std::string& path) { return uint32_t(ToInt(j, path, 0, 0xFFFFFFFFLL)); }
int32_t ToI32(const J& j, const std::string& path) { return int32_t(ToInt(j, path, INT32_MIN, INT32_MAX)); }

// An object whose keys are all taken exactly once.
class Obj {
 public:
  Obj(const J& j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) Fail(path_, "expected an object");
  }
  const J& operator[](const char* key) {
    used_.insert(key);
    auto it = j_.find(key);
    if (it == j_.end()) Fail(Path(key), "missing");
    return *it;
  }
  std::string Path(const std::string& key) const { return path_ + "." + key; }
  void Done() const {
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!used_.count(it.key())) Fail(Path(it.key()), "unknown key");
  }

 private:
  const J& j_;
  std::string path_;
  std::set<std::string> used_;
};

const J& Array(const J& j, const std::string& path, size_t size = SIZE_MAX) {
  if (!j.is_array()) Fail(path, "expected an array");
  if (size != SIZE_MAX && j.size() != size) Fail(path, "expected " + std::to_string(size) + " elements");
  return j;
}

template <size_t N>
J Fs(const float (&v)[N]) {
  J a = J::array();
  for (float f : v) a.push_back(F(f));
  return a;
}

template <size_t N>
void ToFs(const J& j, const std::string& path, float (&out)[N]) {
  Array(j, path, N);
  for (size_t i = 0; i < N; ++i) out[i] = ToF(j[i], path + "[" + std::to_string(i) + "]");
}

J PartToJson(const l3defx::Part& part) {
  J p = J::object();
  p["flags"] = part.flags;
  J events = J::array();
  for (const l3defx::Event& e : part.events) {
    J o = J::object();
    o["frame"] = e.frame;
    o["kind"] = e.kind;
    const l3defx::KindInfo& k = l3defx::Kind(e.kind);
    for (size_t i = 0; i < k.values.size(); ++i) {
      uint32_t w = e.values[i];
      switch (k.values[i].type) {
        case l3defx::ValueType::kFloat: o[k.values[i].name] = F(l3defx::Float(w)); break;
        case l3defx::ValueType::kInt: o[k.values[i].name] = int32_t(w); break;
        case l3defx::ValueType::kUnsigned: o[k.values[i].name] = w; break;
      }
    }
    events.push_back(o);
  }
  p["events"] = events;
  return p;
}

l3defx::Part PartFromJson(const J& j, const std::string& path) {
  Obj o(j, path);
  l3defx::Part part;
  part.flags = ToU32(o["flags"], o.Path("flags"));
  const J& events = Array(o["events"], o.Path("events"));
  for (size_t i = 0; i < events.size(); ++i) {
    std::string at = o.Path("events") + "[" + std::to_string(i) + "]";
    Obj e(events[i], at);
    l3defx::Event ev;
    ev.frame = ToI32(e["frame"], e.Path("frame"));
    ev.kind = ToU32(e["kind"], e.Path("kind"));
    if (ev.kind >= kL3DEffectKindCount) Fail(e.Path("kind"), "from 0 to 39");
    const l3defx::KindInfo& k = l3defx::Kind(ev.kind);
    for (const l3defx::KindValue& v : k.values) {
      const J& x = e[v.name];
      std::string vp = e.Path(v.name);
      switch (v.type) {
        case l3defx::ValueType::kFloat: ev.values.push_back(l3defx::Bits(ToF(x, vp))); break;
        case l3defx::ValueType::kInt: ev.values.push_back(uint32_t(ToI32(x, vp))); break;
        case l3defx::ValueType::kUnsigned: ev.values.push_back(ToU32(x, vp)); break;
      }
    }
    e.Done();
    part.events.push_back(ev);
  }
  o.Done();
  return part;
}

}  // namespace

J VtSystemToJson(const l3defx::SystemFile& doc) {
  J j = J::object();
  j["magic"] = "EFSD";
  j["version"] = doc.version;
  J textures = J::array();
  for (uint8_t m : doc.mips) textures.push_back(J{{"mip", m}});
  j["textures"] = textures;
  J images = J::array();
  for (const L3D_EFFECT_IMAGE& im : doc.images) {
    J o = J::object();
    o["texture"] = im.texture;
    o["uLeft"] = F(im.uLeft);
    o["vTop"] = F(im.vTop);
    o["uRight"] = F(im.uRight);
    o["vBottom"] = F(im.vBottom);
    o["pivotX"] = F(im.pivotX);
    o["pivotY"] = F(im.pivotY);
    o["unused"] = J::array({im.unused[0], im.unused[1]});
    o["red"] = F(im.red);
    o["green"] = F(im.green);
    o["blue"] = F(im.blue);
    o["alpha"] = F(im.alpha);
    o["blend"] = im.blend;
    images.push_back(o);
  }
  j["images"] = images;
  J models = J::array();
  for (const l3defx::Model& m : doc.models) {
    J vs = J::array();
    for (const L3D_EFFECT_MODELVERTEX& v : m.vertices) {
      float pos[3] = {v.x, v.y, v.z}, col[4] = {v.red, v.green, v.blue, v.alpha}, st[2] = {v.s, v.t};
      vs.push_back(J{{"position", Fs(pos)}, {"colour", Fs(col)}, {"st", Fs(st)}});
    }
    J is = J::array();
    for (uint32_t w : m.indices) is.push_back(w);
    models.push_back(J{{"vertices", vs}, {"indices", is}});
  }
  j["models"] = models;
  return j;
}

J VtEffectToJson(const l3defx::EffectFile& doc) {
  J j = J::object();
  j["magic"] = "EFDT";
  j["version"] = doc.version;
  J roots = J::array();
  for (const l3defx::Root& r : doc.roots) {
    J o = J::object();
    o["flags"] = r.flags;
    o["rootPart"] = PartToJson(r.root);
    J parts = J::array();
    for (const l3defx::Part& p : r.parts) parts.push_back(PartToJson(p));
    o["parts"] = parts;
    roots.push_back(o);
  }
  j["roots"] = roots;
  return j;
}

l3defx::SystemFile VtSystemFromJson(const J& json) {
  Obj o(json, "$");
  if (o["magic"] != "EFSD") Fail("$.magic", "expected \"EFSD\"");
  l3defx::SystemFile doc;
  doc.version = ToU32(o["version"], "$.version");
  const J& textures = Array(o["textures"], "$.textures");
  for (size_t i = 0; i < textures.size(); ++i) {
    Obj t(textures[i], "$.textures[" + std::to_string(i) + "]");
    doc.mips.push_back(uint8_t(ToInt(t["mip"], t.Path("mip"), 0, 255)));
    t.Done();
  }
  const J& images = Array(o["images"], "$.images");
  for (size_t i = 0; i < images.size(); ++i) {
    Obj m(images[i], "$.images[" + std::to_string(i) + "]");
    L3D_EFFECT_IMAGE im{};
    im.texture = ToU32(m["texture"], m.Path("texture"));
    im.uLeft = ToF(m["uLeft"], m.Path("uLeft"));
    im.vTop = ToF(m["vTop"], m.Path("vTop"));
    im.uRight = ToF(m["uRight"], m.Path("uRight"));
    im.vBottom = ToF(m["vBottom"], m.Path("vBottom"));
    im.pivotX = ToF(m["pivotX"], m.Path("pivotX"));
    im.pivotY = ToF(m["pivotY"], m.Path("pivotY"));
    const J& unused = Array(m["unused"], m.Path("unused"), 2);
    im.unused[0] = ToU32(unused[0], m.Path("unused[0]"));
    im.unused[1] = ToU32(unused[1], m.Path("unused[1]"));
    im.red = ToF(m["red"], m.Path("red"));
    im.green = ToF(m["green"], m.Path("green"));
    im.blue = ToF(m["blue"], m.Path("blue"));
    im.alpha = ToF(m["alpha"], m.Path("alpha"));
    im.blend = ToU32(m["blend"], m.Path("blend"));
    m.Done();
    doc.images.push_back(im);
  }
  const J& models = Array(o["models"], "$.models");
  for (size_t i = 0; i < models.size(); ++i) {
    Obj m(models[i], "$.models[" + std::to_string(i) + "]");
    l3defx::Model model;
    const J& vs = Array(m["vertices"], m.Path("vertices"));
    for (size_t k = 0; k < vs.size(); ++k) {
      Obj v(vs[k], m.Path("vertices") + "[" + std::to_string(k) + "]");
      float pos[3], col[4], st[2];
      ToFs(v["position"], v.Path("position"), pos);
      ToFs(v["colour"], v.Path("colour"), col);
      ToFs(v["st"], v.Path("st"), st);
      v.Done();
      model.vertices.push_back({pos[0], pos[1], pos[2], col[0], col[1], col[2], col[3], st[0], st[1]});
    }
    const J& is = Array(m["indices"], m.Path("indices"));
    for (size_t k = 0; k < is.size(); ++k) model.indices.push_back(ToU32(is[k], m.Path("indices") + "[" + std::to_string(k) + "]"));
    m.Done();
    doc.models.push_back(model);
  }
  o.Done();
  return doc;
}

l3defx::EffectFile VtEffectFromJson(const J& json) {
  Obj o(json, "$");
  if (o["magic"] != "EFDT") Fail("$.magic", "expected \"EFDT\"");
  l3defx::EffectFile doc;
  doc.version = ToU32(o["version"], "$.version");
  const J& roots = Array(o["roots"], "$.roots");
  for (size_t i = 0; i < roots.size(); ++i) {
    Obj r(roots[i], "$.roots[" + std::to_string(i) + "]");
    l3defx::Root root;
    root.flags = ToU32(r["flags"], r.Path("flags"));
    root.root = PartFromJson(r["rootPart"], r.Path("rootPart"));
    const J& parts = Array(r["parts"], r.Path("parts"));
    for (size_t k = 0; k < parts.size(); ++k)
      root.parts.push_back(PartFromJson(parts[k], r.Path("parts") + "[" + std::to_string(k) + "]"));
    r.Done();
    doc.roots.push_back(root);
  }
  o.Done();
  return doc;
}

// Writing and parsing the effect files.
#include "gfx3d/effect/l3d_effect_doc.h"

namespace l3defx {

namespace {

constexpr ValueType F = ValueType::kFloat;
constexpr ValueType I = ValueType::kInt;
constexpr ValueType U = ValueType::kUnsigned;

std::vector<KindValue> Colour() { return {{F, "red"}, {F, "green"}, {F, "blue"}, {F, "alpha"}}; }
std::vector<KindValue> Xyz() { return {{F, "x"}, {F, "y"}, {F, "z"}}; }
std::vector<KindValue> ColourPairs() {
  return {{F, "redBase"}, {F, "redRange"}, {F, "greenBase"}, {F, "greenRange"},
          {F, "blueBase"}, {F, "blueRange"}, {F, "alphaBase"}, {F, "alphaRange"}};
}
std::vector<KindValue> XyzPairs() {
  return {{F, "xBase"}, {F, "xRange"}, {F, "yBase"}, {F, "yRange"}, {F, "zBase"}, {F, "zRange"}};
}
std::vector<KindValue> AxisAngle() { return {{F, "axisX"}, {F, "axisY"}, {F, "axisZ"}, {F, "angleDegrees"}}; }
std::vector<KindValue> RandomRotation() {
  return {{F, "axisXBase"}, {F, "axisXRange"}, {F, "axisYBase"}, {F, "axisYRange"}, {F, "axisZBase"},
          {F, "axisZRange"}, {F, "angleBaseDegrees"}, {F, "angleRangeDegrees"}};
}
std::vector<KindValue> XyZPairs() { return {{F, "xyBase"}, {F, "xyRange"}, {F, "zBase"}, {F, "zRange"}}; }
std::vector<KindValue> UniformPair() { return {{F, "base"}, {F, "range"}}; }
std::vector<KindValue> Animation() {
  return {{I, "firstImage"}, {I, "lastImage"}, {I, "interval"}, {I, "model"}, {I, "priority"}};
}
std::vector<KindValue> Plus(std::vector<KindValue> v, KindValue last) {
  v.push_back(last);
  return v;
}

std::vector<KindInfo> MakeKinds() {
  const KindValue interval{I, "interval"};
  return {
      {"end", {}},
      {"jump", {{I, "targetFrame"}, {I, "part"}}},
      {"spawnPart", {{I, "part"}}},
      {"showImage", {{I, "image"}, {I, "model"}, {I, "priority"}}},
      {"animateImages", Animation()},
      {"animateImagesRandom", Animation()},
      {"randomImage", {{I, "firstImage"}, {I, "lastImage"}, {I, "model"}, {I, "priority"}}},
      {"stopImageAnimation", {}},
      {"setColour", Colour()},
      {"colourSpeed", Colour()},
      {"randomColourEvery", Plus(ColourPairs(), interval)},
      {"randomColour", ColourPairs()},
      {"stopColourChange", {}},
      {"setPosition", Xyz()},
      {"positionSpeed", Xyz()},
      {"randomPositionEvery", Plus(XyzPairs(), interval)},
      {"randomPosition", XyzPairs()},
      {"stopMoving", {}},
      {"setScale", Xyz()},
      {"scaleSpeed", Xyz()},
      {"randomScaleEvery", Plus(XyzPairs(), interval)},
      {"randomScale", XyzPairs()},
      {"stopScaling", {}},
      {"rotate", AxisAngle()},
      {"rotationSpeed", AxisAngle()},
      {"randomRotationEvery", Plus(RandomRotation(), interval)},
      {"randomRotation", RandomRotation()},
      {"stopRotating", {}},
      {"playSound", {{I, "group"}, {U, "sound"}}},
      {"randomColourSpeed", ColourPairs()},
      {"randomPositionSpeed", XyzPairs()},
      {"randomScaleSpeed", XyzPairs()},
      {"randomRotationSpeed", RandomRotation()},
      {"randomScaleXyEvery", Plus(XyZPairs(), interval)},
      {"randomScaleXy", XyZPairs()},
      {"randomScaleSpeedXy", XyZPairs()},
      {"randomUniformScaleEvery", Plus(UniformPair(), interval)},
      {"randomUniformScale", UniformPair()},
      {"randomUniformScaleSpeed", UniformPair()},
      {"trail", {{I, "pointLife"}, {I, "interval"}}},
  };
}

// Bytes in file order; scrambled once at the end.
class Out {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(uint8_t(v >> (8 * i))));
  }
  void F32(float f) { U32(Bits(f)); }
  void U8(uint8_t v) { bytes.push_back(char(v)); }
  void Raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
  std::string bytes;
};

class In {
 public:
  explicit In(const std::string& scrambled) : bytes(scrambled) { Scramble(bytes); }
  uint64_t Left() const { return bytes.size() - at; }
  void Need(uint64_t n, const std::string& where) {
    if (n > Left()) throw DocError(where + ": the file ends early (offset " + std::to_string(at) + ")");
  }
  uint32_t U32(const std::string& where) {
    Need(4, where);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    at += 4;
    return v;
  }
  uint8_t U8(const std::string& where) {
    Need(1, where);
    return uint8_t(bytes[at++]);
  }
  void Raw(void* p, size_t n, const std::string& where) {
    Need(n, where);
    if (n != 0) std::memcpy(p, bytes.data() + at, n);
    at += n;
  }
  // A count of records of at least size bytes each.
  uint32_t Count(uint64_t size, const std::string& where) {
    uint32_t n = U32(where);
    if (uint64_t(n) * size > Left())
      throw DocError(where + ": count " + std::to_string(n) + " beyond the end of the file");
    return n;
  }
  void End() {
    if (Left() != 0) throw DocError("bytes after the last record at offset " + std::to_string(at));
  }
  std::string bytes;
  size_t at = 0;
};

void WritePart(Out& o, const Part& part, const std::string& where) {
  o.U32(part.flags);
  o.U32(uint32_t(part.events.size()));
  for (size_t i = 0; i < part.events.size(); ++i) {
    const Event& e = part.events[i];
    std::string at = where + ".events[" + std::to_string(i) + "]";
    if (e.kind >= kL3DEffectKindCount) throw DocError(at + ": unknown kind " + std::to_string(e.kind));
    const KindInfo& k = Kind(e.kind);
    if (e.values.size() != k.values.size())
      throw DocError(at + ": kind " + std::to_string(e.kind) + " stores " + std::to_string(k.values.size()) + " values");
    o.U32(uint32_t(e.frame));
    o.U32(e.kind);
    for (uint32_t v : e.values) o.U32(v);
  }
}

Part ParsePart(In& in, const std::string& where) {
  Part part;
  part.flags = in.U32(where + ".flags");
  uint32_t n = in.Count(8, where + ".events");
  part.events.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string at = where + ".events[" + std::to_string(i) + "]";
    Event& e = part.events[i];
    e.frame = int32_t(in.U32(at + ".frame"));
    e.kind = in.U32(at + ".kind");
    if (e.kind >= kL3DEffectKindCount) throw DocError(at + ": unknown kind " + std::to_string(e.kind));
    const KindInfo& k = Kind(e.kind);
    e.values.resize(k.values.size());
    for (size_t v = 0; v < k.values.size(); ++v) e.values[v] = in.U32(at + "." + k.values[v].name);
  }
  return part;
}

}  // namespace

const KindInfo& Kind(uint32_t kind) {
  static const std::vector<KindInfo> kinds = MakeKinds();
  return kinds.at(kind);
}

void Scramble(std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(i & 0xFF));
}

std::string WriteSystem(const SystemFile& doc) {
  Out o;
  o.Raw("EFSD", 4);
  o.U32(doc.version);
  o.U32(uint32_t(doc.mips.size()));
  for (uint8_t m : doc.mips) o.U8(m);
  o.U32(uint32_t(doc.images.size()));
  for (const L3D_EFFECT_IMAGE& image : doc.images) {
    o.U32(image.texture);
    for (float f : {image.uLeft, image.vTop, image.uRight, image.vBottom, image.pivotX, image.pivotY}) o.F32(f);
    o.U32(image.unused[0]);
    o.U32(image.unused[1]);
    for (float f : {image.red, image.green, image.blue, image.alpha}) o.F32(f);
    o.U32(image.blend);
  }
  o.U32(uint32_t(doc.models.size()));
  for (const Model& m : doc.models) {
    o.U32(uint32_t(m.vertices.size()));
    for (const L3D_EFFECT_MODELVERTEX& v : m.vertices)
      for (float f : {v.x, v.y, v.z, v.red, v.green, v.blue, v.alpha, v.s, v.t}) o.F32(f);
    o.U32(uint32_t(m.indices.size()));
    for (uint32_t w : m.indices) o.U32(w);
  }
  Scramble(o.bytes);
  return o.bytes;
}

std::string WriteEffect(const EffectFile& doc) {
  Out o;
  o.Raw("EFDT", 4);
  o.U32(doc.version);
  o.U32(uint32_t(doc.roots.size()));
  for (size_t r = 0; r < doc.roots.size(); ++r) {
    const Root& root = doc.roots[r];
    std::string where = "roots[" + std::to_string(r) + "]";
    o.U32(root.flags);
    WritePart(o, root.root, where + ".rootPart");
    o.U32(uint32_t(root.parts.size()));
    for (size_t p = 0; p < root.parts.size(); ++p) WritePart(o, root.parts[p], where + ".parts[" + std::to_string(p) + "]");
  }
  Scramble(o.bytes);
  return o.bytes;
}

std::string Magic(const std::string& bytes) {
  if (bytes.size() < 4) return "";
  std::string m = bytes.substr(0, 4);
  Scramble(m);
  return m == "EFSD" || m == "EFDT" ? m : "";
}

SystemFile ParseSystem(const std::string& bytes) {
  In in(bytes);
  SystemFile doc;
  char magic[4];
  in.Raw(magic, 4, "magic");
  if (std::memcmp(magic, "EFSD", 4) != 0) throw DocError("magic: not \"EFSD\"");
  doc.version = in.U32("version");
  uint32_t t = in.Count(1, "textures");
  doc.mips.resize(t);
  in.Raw(doc.mips.data(), t, "textures");
  uint32_t n = in.Count(sizeof(L3D_EFFECT_IMAGE), "images");
  doc.images.resize(n);
  in.Raw(doc.images.data(), size_t(n) * sizeof(L3D_EFFECT_IMAGE), "images");
  uint32_t m = in.Count(8, "models");
  doc.models.resize(m);
  for (uint32_t i = 0; i < m; ++i) {
    std::string where = "models[" + std::to_string(i) + "]";
    Model& model = doc.models[i];
    uint32_t v = in.Count(sizeof(L3D_EFFECT_MODELVERTEX), where + ".vertices");
    model.vertices.resize(v);
    in.Raw(model.vertices.data(), size_t(v) * sizeof(L3D_EFFECT_MODELVERTEX), where + ".vertices");
    uint32_t k = in.Count(4, where + ".indices");
    model.indices.resize(k);
    for (uint32_t j = 0; j < k; ++j) model.indices[j] = in.U32(where + ".indices");
  }
  in.End();
  return doc;
}

EffectFile ParseEffect(const std::string& bytes) {
  In in(bytes);
  EffectFile doc;
  char magic[4];
  in.Raw(magic, 4, "magic");
  if (std::memcmp(magic, "EFDT", 4) != 0) throw DocError("magic: not \"EFDT\"");
  doc.version = in.U32("version");
  uint32_t r = in.Count(16, "roots");
  doc.roots.resize(r);
  for (uint32_t i = 0; i < r; ++i) {
    std::string where = "roots[" + std::to_string(i) + "]";
    Root& root = doc.roots[i];
    root.flags = in.U32(where + ".flags");
    root.root = ParsePart(in, where + ".rootPart");
    uint32_t p = in.Count(8, where + ".parts");
    root.parts.resize(p);
    for (uint32_t j = 0; j < p; ++j) root.parts[j] = ParsePart(in, where + ".parts[" + std::to_string(j) + "]");
  }
  in.End();
  return doc;
}

}  // namespace l3defx

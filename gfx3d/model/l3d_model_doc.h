// The model file as a document: every field of an "L3DO" file of any version 0 to 13, kept as
// stored, including what the game's reader drops or changes (the first version's extra word, the
// legacy blocks, the ref words, the pool bytes, the 12 bytes of version 5 and 6 spheres, unused
// map-entry bytes, the bone's second vector, a signed count of 0 or less, trailing bytes, a blend
// byte of 5, animation flags 3, collision type 6, a stored bit 16).
//
// Parse reads a file into a document through the same bounded reads as the game's reader; Write
// turns a document into the file's bytes, scrambled as the game reads them. Prepare fills what an
// author may leave out: pools laid out from the texts of the refs, runtime meshes compiled as the
// game compiles them, pivots computed as the game computes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "gfx3d/model/l3d_model_records.h"

namespace l3ddoc {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
template <size_t N>
using Bytes = std::array<uint8_t, N>;

// A document that cannot be written: what names the field, e.g. "parts[0].meshes[1].pivot".
class DocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A string reference {P, B, L}. text: the bytes it names inside its pool (parsed), or the text an
// author gives for a pool to be laid out. P = 0 is no text.
struct Ref {
  uint32_t p = 0, b = 0, l = 0;
  std::optional<std::string> text;
  bool IsDefault() const { return p == 0 && b == 0 && l == 0 && !text; }
};

struct Shader {
  uint32_t kind = 0;
  Vec4 colour1{}, colour2{};  // kinds 0 to 2
  Ref texture1;               // the highlight or fur texture of kinds 1 and 2
  float value1 = 0.0f;
  Ref texture2;  // kinds 4 and 5
  float value2 = 0.0f;
  Vec3 vector{};  // kinds 2 and 5
  Ref name1, name2;
  uint32_t blend = 0;  // a byte in files before 3
  float edgeWidth = 0.0f;
  Vec4 edgeColour{};
};

struct TexArea {
  Ref name, part, mesh, texture;
  float u = 0.0f, v = 0.0f, width = 0.0f, height = 0.0f;
};

struct Event {
  uint32_t kind = 0;
  Ref source, target;                  // 0
  uint32_t group = 0, sound = 0;       // 1 (group from 9)
  std::vector<uint32_t> choices;       // 1, from 13
  Ref part, bone;                      // 1, 2, 3 (part also 6)
  uint32_t root = 0;                   // 2, 3
  Vec3 position{};
  Vec4 rotation{};
  Vec3 scale{};
  Ref further;
  Ref trail1Part, trail1Bone;          // from 10
  Ref trail2Part, trail2Bone;          // from 11
  uint32_t life = 0xFFFFFFFFu;         // from 12
  Ref coll;                            // 4
  uint32_t flags = 0;
  uint32_t targetFrame = 0;            // 5
  Ref mesh;                            // 6
  uint8_t wave = 0;
  float waveU = 0.0f, waveV = 0.0f;
  uint8_t relative = 0;
  float baseU = 0.0f, baseV = 0.0f;
  uint32_t periodU = 0, periodV = 0;
  uint8_t scroll = 0;
  float speedU = 0.0f, speedV = 0.0f, limitU = 0.0f, limitV = 0.0f;
  uint32_t frame = 0;
};

// An event list; its count is read as signed, so an empty list may store any count of 0 or less.
struct EventList {
  std::vector<Event> items;
  uint32_t emptyCount = 0;
};

struct Mesh {
  std::string name;
  uint32_t flags = 0;
  std::string texture;
  uint32_t primType = 4, primCount = 0;
  std::vector<uint32_t> indices;
  std::vector<std::array<uint32_t, 4>> vertices;  // position, normal, colour, uv indices
  std::vector<Vec3> positions, normals;
  std::optional<Vec3> pivot;  // stored from 8
};

struct MapEntry {
  uint32_t mesh = 0, vertex = 0;
  std::array<float, 6> data{};
};

struct Map {
  std::string name;
  std::vector<MapEntry> entries;
};

struct Bone {
  std::string name, wmap;
  Vec3 position{}, second{};
  std::vector<Bone> children;
};

struct Runtime {
  uint32_t mesh = 0;
  std::vector<L3D_RENDERER_VERTEX> vertices;
  uint32_t blend = 0;
  std::vector<uint16_t> indices;
  uint32_t primType = 0, primCount = 0;
  std::vector<uint32_t> palette;
};

struct Part {
  std::string name;
  std::optional<std::string> pool;
  std::vector<uint32_t> colours;
  std::vector<Vec2> uvs;
  std::vector<Mesh> meshes;
  std::vector<Map> wmaps, mmaps;
  std::vector<Bone> bones;
  std::vector<Shader> shaders;
  std::optional<std::vector<Runtime>> runtimes;  // stored from 2
};

struct Entry {
  uint32_t part = 0;
  std::optional<std::string> pool;
  uint32_t linkPart = 0, linkBone = 0;
  Vec3 vector{};
  std::vector<Shader> shaders;
};

struct Group {
  std::string name;
  std::vector<Entry> entries;
  uint32_t emptyCount = 0;  // signed count as for events
};

struct Sphere {
  uint32_t part = 0, bone = 0;
  Vec3 centre{};
  float radius = 0.0f;  // not stored in 5 and 6
  Bytes<12> dropped{};  // stored in 5 and 6 only
};

struct Coll {
  std::string name, name2;
  uint32_t type = 0, flags = 0;
  std::vector<Sphere> spheres;
};

// The collision groups of files before 4.
struct LegacyColl {
  uint32_t word1 = 0;
  float value = 0.0f;
  std::string text1, text2;
  uint32_t word2 = 0, word3 = 0, word4 = 0;
  Bytes<12> block{};
};

struct LegacyAEntry {
  uint32_t kind = 0;
  Bytes<12> block12{};
  Bytes<16> block16{};
  std::array<float, 6> values{};
  Bytes<12> extra{};    // kind 1
  float extraValue = 0.0f;  // kinds 2 and 3
};

// The block of version 6 after the collision groups.
struct LegacyA {
  std::string text1, text2;
  uint32_t word = 0;
  std::vector<LegacyAEntry> entries;
};

struct LegacyNode {
  std::array<uint32_t, 3> words{};
  std::vector<LegacyNode> children;
};

// The block of versions 0 to 6 before the animations.
struct LegacyB {
  std::string text1, text2;
  std::vector<Bytes<316>> blocksA;
  std::vector<LegacyNode> tree;
  std::vector<Bytes<304>> blocksB;
  std::vector<std::array<uint32_t, 3>> triples;
};

struct Key {
  uint32_t frame = 0, flags = 0;
  Vec3 position{};
  Vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};
  Vec3 scale{1.0f, 1.0f, 1.0f};
};

struct Morph {
  uint32_t frame = 0, map = 0;
};

struct MorphGroup {
  std::string name;
  std::vector<Morph> morphs;
};

struct Motion {
  uint32_t part = 0, bone = 0;
  std::vector<Key> keys;
  std::vector<MorphGroup> groups;
};

struct Anim {
  std::string name;
  std::optional<std::string> pool;
  uint32_t flags = 0, last = 0, loop = 0, group = 0;
  std::vector<Shader> shaders;
  std::vector<TexArea> texAreas;
  EventList events;
  std::vector<Motion> motions;
};

struct Model {
  uint32_t magic = 0x4F44334C;
  uint32_t version = 13;
  std::string name;
  std::optional<std::string> pool;
  uint32_t word0 = 0;  // stored in version 0 only
  std::vector<Shader> shaders;
  std::vector<TexArea> texAreas;
  EventList events;
  std::vector<Part> parts;
  std::vector<Group> groups;
  std::vector<LegacyColl> legacyColls;  // before 4
  std::vector<Coll> colls;              // from 4
  std::vector<LegacyA> legacyA;         // 6
  std::vector<LegacyB> legacyB;         // before 7
  std::vector<Anim> anims;
  std::string trailing;  // bytes after the last animation
};

// Reads a whole file from the view's position 0. Failures are fatal as in the game's reader.
Model Parse(zutl::DFile& file);
// The legacy sections, shared with the game's reader, which drops them.
void ParseLegacyColl(zutl::DFile& file, std::vector<LegacyColl>& out);
void ParseLegacyA(zutl::DFile& file, std::vector<LegacyA>& out);
void ParseLegacyB(zutl::DFile& file, std::vector<LegacyB>& out);

// Fills what an author may leave out for a file of that version; checks the texts that refs give
// against pools that are given. Throws DocError.
void Prepare(Model& model, uint32_t version);
// The file's bytes for that version, scrambled. A field the version cannot hold, given with a
// value other than its default, is a DocError naming it; so is anything Prepare would fill.
std::string Write(const Model& model, uint32_t version);

// Position-keyed scrambling, its own inverse.
void Scramble(std::string& bytes, uint64_t start = 0);

}  // namespace l3ddoc

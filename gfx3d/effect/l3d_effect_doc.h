// The two effect files as documents: the system definitions ("EFSD") and effect data ("EFDT"),
// every field as stored (versions, degrees, axis-angle rotations, root-part flags, the image's
// two unread words, whole index words), written scrambled as the game reads them and parsed back.
//
// Event values follow the table of kinds below: the values each kind stores, in file order, with
// their types and names. Writing an event writes its values in that order; nothing is converted.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx3d/effect/l3d_effect.h"

namespace l3defx {

// A document that cannot be written or a file that cannot be parsed; the text names the place.
class DocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ValueType { kFloat, kInt, kUnsigned };

struct KindValue {
  ValueType type;
  const char* name;
};

struct KindInfo {
  const char* name;
  std::vector<KindValue> values;
};

// The 40 kinds, 0 to 39.
const KindInfo& Kind(uint32_t kind);

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float Float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

struct Event {
  int32_t frame = 0;
  uint32_t kind = 0;
  std::vector<uint32_t> values;  // Kind(kind).values.size() words, in file order
};

struct Part {
  uint32_t flags = 0;
  std::vector<Event> events;
};

struct Root {
  uint32_t flags = 0;
  Part root;  // its flags are stored, though the game reads them as 0
  std::vector<Part> parts;
};

struct EffectFile {
  uint32_t version = 5;
  std::vector<Root> roots;
};

struct Model {
  std::vector<L3D_EFFECT_MODELVERTEX> vertices;
  std::vector<uint32_t> indices;  // whole words; the game uses the low 16 bits
};

struct SystemFile {
  uint32_t version = 0;
  std::vector<uint8_t> mips;  // one per texture
  std::vector<L3D_EFFECT_IMAGE> images;
  std::vector<Model> models;
};

// The file's bytes, scrambled by position (byte p XOR p mod 256).
std::string WriteSystem(const SystemFile& doc);
std::string WriteEffect(const EffectFile& doc);

// The magic of scrambled file bytes: "EFSD", "EFDT", or "" for neither (or too short).
std::string Magic(const std::string& bytes);
// Parses scrambled file bytes; every count is checked against the bytes left, and bytes after the
// last record are refused. Throws DocError naming the place.
SystemFile ParseSystem(const std::string& bytes);
EffectFile ParseEffect(const std::string& bytes);

// The position-keyed scrambling, both ways.
void Scramble(std::string& bytes);

}  // namespace l3defx

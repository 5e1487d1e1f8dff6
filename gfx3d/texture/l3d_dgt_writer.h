// Writing "dgt" texture containers: sound ones through the "DMF " writer, and containers laid out
// entry by entry (any order, any names, directory fields patched, cut short) for the tests of the
// readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace l3ddgt {

struct Entry {
  std::string name;
  std::vector<unsigned char> data;
};

// The 8 bytes of "spec": the tag word and the side, little-endian.
std::vector<unsigned char> Spec(uint32_t tag, uint32_t side);

// A container of the entries through the "DMF " writer (its table sorted by name). False with a
// message for a name it refuses.
bool Write(const std::vector<Entry>& entries, std::vector<unsigned char>& out, std::string* error = nullptr);
// "spec", "compress" and "raw".
bool Make(uint32_t tag, uint32_t side, const std::vector<unsigned char>& compress,
          const std::vector<unsigned char>& raw, std::vector<unsigned char>& out, std::string* error = nullptr);

// Where the directory fields of one entry of a container sit.
struct Field {
  std::string name;
  size_t offsetAt = 0, sizeAt = 0;  // byte positions of the entry's offset and size words
  uint32_t offset = 0, size = 0;    // their values
};

// A container in the "DMF " layout with the table and the data in the order given and names stored
// as given, with no check of any kind.
std::vector<unsigned char> Layout(const std::vector<Entry>& entries);
// The directory of a container as stored; stops where the bytes end.
std::vector<Field> Directory(const std::vector<unsigned char>& container);
// Overwrites the little-endian word at a position (nothing past the end).
void Patch(std::vector<unsigned char>& bytes, size_t at, uint32_t value);

}  // namespace l3ddgt

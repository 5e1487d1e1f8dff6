// veltool scramble: the position-keyed XOR, which undoes itself.
#include <cstdio>
#include <vector>

#include "tools/veltool/veltool.h"

namespace {

int Scramble(int argc, char** argv) {
  if (argc != 2) return VtFail("scramble: expected IN OUT (see veltool scramble --help)");
  std::FILE* in = std::fopen(argv[0], "rb");
  if (in == nullptr) return VtFail("scramble: cannot open '%s' for reading", argv[0]);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fclose(in);
    return VtFail("scramble: cannot open '%s' for writing", argv[1]);
  }
  std::vector<unsigned char> buf(1 << 16);
  uint64_t offset = 0;
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    for (size_t i = 0; i < n; ++i) buf[i] ^= static_cast<unsigned char>((offset + i) & 0xFF);
    if (n != 0 && std::fwrite(buf.data(), 1, n, out) != n) ok = false;
    offset += n;
    if (n < buf.size()) break;
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  if (!ok) return VtFail("scramble: failed while copying '%s' to '%s'", argv[0], argv[1]);
  return 0;
}

const VtRegister kScramble({"scramble", "", "IN OUT",
                            "Writes IN to OUT with every byte XORed with the low 8 bits of its offset from the\n"
                            "start of the file. Applied twice it gives back the original.",
                            &Scramble});

}  // namespace

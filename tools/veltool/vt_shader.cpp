// veltool shader: vs_1_1 assembly to bytecode and back, and the renderer's shader pack.
//
// Messages about a source are "FILE:LINE: message" (errors: exit 1, nothing written) and
// "FILE:LINE: warning: message" (usage breaks that CreateVertexShader would refuse; the output is
// still written, so any stream the decoder takes can be made).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/d3d9/d3d9_vs_asm.h"
#include "tools/veltool/shader_pack.h"
#include "tools/veltool/veltool.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxStream = 16u << 20;

void Print(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
}

int Asm(int argc, char** argv) {
  if (argc != 2) return VtFail("shader asm: expected IN.vsh OUT.vso (see veltool shader asm --help)");
  std::vector<uint32_t> tokens;
  std::vector<std::string> messages;
  bool ok = vtshader::AssembleFile(argv[0], &tokens, &messages);
  Print(messages);
  if (!ok) return 1;
  std::string temp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return VtFail("shader asm: cannot create '%s': %s", temp.c_str(), std::strerror(errno));
  bool written = std::fwrite(tokens.data(), 4, tokens.size(), f) == tokens.size();
  written = std::fclose(f) == 0 && written;
  std::error_code ec;
  if (written) fs::rename(temp, argv[1], ec);
  if (!written || ec) {
    fs::remove(temp, ec);
    return VtFail("shader asm: cannot write '%s'", argv[1]);
  }
  return 0;
}

int Dis(int argc, char** argv) {
  if (argc != 1) return VtFail("shader dis: expected IN.vso (see veltool shader dis --help)");
  std::error_code ec;
  uintmax_t size = fs::file_size(argv[0], ec);
  if (ec) return VtFail("shader dis: cannot open '%s': %s", argv[0], ec.message().c_str());
  if (size > kMaxStream) return VtFail("shader dis: '%s' is too large for a shader (%ju bytes)", argv[0], size);
  std::ifstream in(argv[0], std::ios::binary);
  std::vector<char> bytes(static_cast<size_t>(size));
  if (!in.read(bytes.data(), std::streamsize(bytes.size())))
    return VtFail("shader dis: cannot read '%s'", argv[0]);
  std::string text;
  d3d9::vs::Refusal why;
  if (!d3d9::vs::DisassembleBytes(bytes.data(), bytes.size(), &text, &why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.Text().c_str());
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Pack(int argc, char** argv) {
  if (argc != 2) return VtFail("shader pack: expected OUT.csa DIR (see veltool shader pack --help)");
  std::vector<std::string> messages;
  bool ok = vtshader::WriteShaderPack(argv[0], argv[1], &messages);
  Print(messages);
  return ok ? 0 : 1;
}

const VtRegister kAsm({"shader", "asm", "IN.vsh OUT.vso",
                       "Assembles vs_1_1 assembly (also vs_2_0 and ps_2_0's small subset) into bytecode.\n"
                       "Errors are \"FILE:LINE: message\" and write nothing; breaks of the usage rules\n"
                       "are \"FILE:LINE: warning: message\" and the bytecode is still written.",
                       &Asm});
const VtRegister kDis({"shader", "dis", "IN.vso",
                       "Prints the bytecode as assembly, one canonical line per instruction, which\n"
                       "shader asm turns back into the same bytes. A stream the decoder refuses gives\n"
                       "one line naming the token and exit status 1.",
                       &Dis});
const VtRegister kPackCmd({"shader", "pack", "OUT.csa DIR",
                           "Assembles every NAME.vsh of DIR and packs each as entry NAME of the DMF\n"
                           "container OUT.csa, stored scrambled by position in the entry. The pack is\n"
                           "read back as the game reads it before it is put in place; on any error OUT.csa\n"
                           "is left as it was.",
                           &Pack});

}  // namespace

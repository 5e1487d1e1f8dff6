// veltool effect: the system definitions ("EFSD") and effect data ("EFDT") built from JSON and
// dumped as JSON.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx3d/effect/l3d_effect_doc.h"
#include "tools/veltool/veltool.h"
#include "tools/veltool/vt_effect_json.h"

namespace {

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return !f.bad();
}

int BuildEither(int argc, char** argv, bool system) {
  const char* cmd = system ? "effect build-sys" : "effect build";
  if (argc != 2) return VtFail("%s: expected IN.json OUT.dat (see veltool %s --help)", cmd, cmd);
  std::string in = argv[0], out = argv[1];
  std::string tmp = out + ".tmp" + std::to_string(getpid());
  try {
    std::string text;
    if (!ReadAll(in, text)) return VtFail("%s: cannot open '%s': %s", cmd, in.c_str(), std::strerror(errno));
    VtEffectJson json = VtEffectJson::parse(text);
    std::string bytes = system ? l3defx::WriteSystem(VtSystemFromJson(json)) : l3defx::WriteEffect(VtEffectFromJson(json));
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(bytes.data(), std::streamsize(bytes.size()));
      o.close();
      if (!o) {
        std::remove(tmp.c_str());
        return VtFail("%s: cannot write '%s'", cmd, tmp.c_str());
      }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::remove(tmp.c_str());
      return VtFail("%s: cannot rename to '%s': %s", cmd, out.c_str(), std::strerror(errno));
    }
  } catch (const std::exception& e) {
    std::remove(tmp.c_str());
    return VtFail("%s: %s", cmd, OneLine(e.what()).c_str());
  }
  return 0;
}

int BuildSys(int argc, char** argv) { return BuildEither(argc, argv, true); }
int Build(int argc, char** argv) { return BuildEither(argc, argv, false); }

int Dump(int argc, char** argv) {
  if (argc != 1) return VtFail("effect dump: expected IN.dat (see veltool effect dump --help)");
  try {
    std::string bytes;
    if (!ReadAll(argv[0], bytes)) return VtFail("effect dump: cannot open '%s': %s", argv[0], std::strerror(errno));
    std::string magic = l3defx::Magic(bytes);
    VtEffectJson json;
    if (magic == "EFSD")
      json = VtSystemToJson(l3defx::ParseSystem(bytes));
    else if (magic == "EFDT")
      json = VtEffectToJson(l3defx::ParseEffect(bytes));
    else
      return VtFail("effect dump: '%s' is neither a system definition (EFSD) nor effect data (EFDT)", argv[0]);
    std::string text = json.dump(1);
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      return VtFail("effect dump: cannot write the output");
  } catch (const std::exception& e) {
    return VtFail("effect dump: %s: %s", argv[0], OneLine(e.what()).c_str());
  }
  return 0;
}

const VtRegister kBuildSys({"effect", "build-sys", "IN.json OUT.dat",
                            "Writes the system definitions described by IN.json as OUT.dat (\"EFSD\"), scrambled\n"
                            "as the game reads it. Every key is required; an unknown key is an error naming it.\n"
                            "  magic \"EFSD\", version, textures [{mip}], images [{texture, uLeft, vTop, uRight,\n"
                            "  vBottom, pivotX, pivotY, unused [two words], red, green, blue, alpha, blend}],\n"
                            "  models [{vertices [{position [3], colour [4], st [2]}], indices [whole words]}].\n"
                            "Floats are numbers, or \"0x\" and the eight hex digits of their bits.",
                            &BuildSys});

// The build help with the values of every kind.
const char* BuildHelp() {
  static std::string text;
  text =
      "Writes the effect data described by IN.json as OUT.dat (\"EFDT\"), scrambled as the\n"
      "game reads it. Every key is required; an unknown key is an error naming it.\n"
      "  magic \"EFDT\", version (the game loads 5), roots [{flags, rootPart, parts [part]}],\n"
      "  part {flags, events [{frame, kind (0-39), then the kind's values by name}]}.\n"
      "Values are stored as given: angles in degrees, rotations as axis and angle. The kinds\n"
      "(f float, i signed, u unsigned):";
  for (uint32_t k = 0; k < kL3DEffectKindCount; ++k) {
    const l3defx::KindInfo& info = l3defx::Kind(k);
    text += "\n  " + std::to_string(k) + " " + info.name + ":";
    for (const l3defx::KindValue& v : info.values)
      text += std::string(" ") + (v.type == l3defx::ValueType::kFloat ? "f " : v.type == l3defx::ValueType::kInt ? "i " : "u ") + v.name;
  }
  return text.c_str();
}

const VtRegister kBuild({"effect", "build", "IN.json OUT.dat", BuildHelp(), &Build});

const VtRegister kDump({"effect", "dump", "IN.dat",
                        "Prints IN.dat, system definitions or effect data (told apart by the magic), as JSON in\n"
                        "the schema `effect build-sys` or `effect build` reads, so the dump builds back to the\n"
                        "same bytes. A damaged file is an error naming the place.",
                        &Dump});

}  // namespace

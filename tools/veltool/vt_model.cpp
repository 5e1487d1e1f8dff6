// veltool model: model files ("L3DO", ".dgo") built from JSON and dumped as JSON.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/lerr.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "tools/veltool/veltool.h"
#include "tools/veltool/vt_diagnostics.h"
#include "tools/veltool/vt_model_json.h"

namespace {

using vt::Diagnostics;

// Loads the file with the game's reader; an empty result means it loaded.
bool LoadWithReader(const std::string& path, Diagnostics& diag, std::string* error) {
  zutl::DFile file;
  if (!VtOpen(file, path, "rb")) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  try {
    zutl::rcptr<L3DObjectData[]> model;
    model.CreateArray(1);
    model[0].Load(file);
  } catch (const LExceptGame&) {
    *error = diag.LastMessage();
    return false;
  }
  return true;
}

int Dump(int argc, char** argv) {
  if (argc != 1) return VtFail("model dump: expected IN.dgo (see veltool model dump --help)");
  Diagnostics diag;
  std::string error;
  try {
    if (!LoadWithReader(argv[0], diag, &error)) return VtFail("%s", error.c_str());
    zutl::DFile file;
    if (!VtOpen(file, argv[0], "rb")) return VtFail("model dump: cannot open '%s': %s", argv[0], std::strerror(errno));
    l3ddoc::Model model = l3ddoc::Parse(file);
    std::string text = VtModelToJson(model).dump(1);
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      return VtFail("model dump: cannot write the output");
  } catch (const LExceptGame&) {
    return VtFail("%s", diag.LastMessage().c_str());
  } catch (const std::exception& e) {
    return VtFail("model dump: %s", e.what());
  }
  return 0;
}

int Build(int argc, char** argv) {
  std::string in, out;
  int version = -1;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      if (i + 1 >= argc) return VtFail("model build: --version needs a number from 0 to 13");
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || v < 0 || v > 13)
        return VtFail("model build: --version needs a number from 0 to 13, not '%s'", argv[i]);
      version = int(v);
    } else if (in.empty()) {
      in = argv[i];
    } else if (out.empty()) {
      out = argv[i];
    } else {
      return VtFail("model build: expected IN.json OUT.dgo [--version N] (see veltool model build --help)");
    }
  }
  if (in.empty() || out.empty())
    return VtFail("model build: expected IN.json OUT.dgo [--version N] (see veltool model build --help)");
  Diagnostics diag;
  std::string tmp = out + ".tmp" + std::to_string(getpid());
  try {
    std::ifstream f(in, std::ios::binary);
    if (!f) return VtFail("model build: cannot open '%s': %s", in.c_str(), std::strerror(errno));
    VtJson json = VtJson::parse(f);
    l3ddoc::Model model = VtModelFromJson(json);
    uint32_t v = version >= 0 ? uint32_t(version) : model.version;
    if (v > 13) return VtFail("model build: $.version: 0 to 13, not %u", v);
    l3ddoc::Prepare(model, v);
    std::string bytes = l3ddoc::Write(model, v);
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(bytes.data(), std::streamsize(bytes.size()));
      o.close();
      if (!o) {
        std::remove(tmp.c_str());
        return VtFail("model build: cannot write '%s'", tmp.c_str());
      }
    }
    std::string error;
    if (!LoadWithReader(tmp, diag, &error)) {
      std::remove(tmp.c_str());
      return VtFail("model build: the written file does not load: %s", error.c_str());
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::remove(tmp.c_str());
      return VtFail("model build: cannot rename to '%s': %s", out.c_str(), std::strerror(errno));
    }
  } catch (const LExceptGame&) {
    std::remove(tmp.c_str());
    return VtFail("model build: %s", diag.LastMessage().c_str());
  } catch (const std::exception& e) {
    std::remove(tmp.c_str());
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n') c = ' ';
    return VtFail("model build: %s", what.c_str());
  }
  return 0;
}

const VtRegister kDump({"model", "dump", "IN.dgo",
                        "Loads IN.dgo with the game's reader and prints it on standard output as JSON in the\n"
                        "schema `model build` reads: every field in file order, so the dump builds back to the\n"
                        "same bytes. A file the reader refuses prints its message on standard error and exits 1.",
                        &Dump});

const VtRegister kBuild({"model", "build", "IN.json OUT.dgo [--version N]",
                         "Writes the model described by IN.json as OUT.dgo, scrambled as the game reads it, for\n"
                         "version N (0 to 13; default the document's \"version\", else 13). The file is written\n"
                         "beside OUT, loaded with the game's reader, then renamed. A field the version cannot\n"
                         "hold, given with a value other than its default, is an error naming it.\n"
                         "\n"
                         "The document (every key optional unless noted; keys in file order):\n"
                         "  magic, version, name, pool, word0 (version 0), shaders, texAreas, eventsEmptyCount,\n"
                         "  events, parts, groups, legacyColls (0-3), colls (4-13), legacyA (6), legacyB (0-6),\n"
                         "  anims, trailing.\n"
                         "  shader: kind (0-5), colour1, colour2 (0-2), texture1, value1 (1-5), texture2,\n"
                         "    value2 (4, 5), vector (2, 5), name1, name2, blend, edgeWidth, edgeColour.\n"
                         "  texArea: name, part, mesh, texture, u, v, width, height.\n"
                         "  event: kind, then 0: source, target; 1: group (9-), sound, choices (13), part, bone;\n"
                         "    2, 3: root, part, bone, position, rotation, scale, further, trail1Part,\n"
                         "    trail1Bone (10-), trail2Part, trail2Bone (11-), life (12-); 4: coll, flags;\n"
                         "    5: targetFrame; 6: part, mesh, wave, waveU, waveV, relative, baseU, baseV, periodU,\n"
                         "    periodV, scroll, speedU, speedV, limitU, limitV; then frame.\n"
                         "  part: name, pool, colours, uvs, meshes, wmaps, mmaps, bones, shaders, runtimes (2-).\n"
                         "  mesh: name, flags, texture, primType, primCount, indices, vertices ([position, normal,\n"
                         "    colour, uv] indices), positions, normals, pivot (8-; absent: computed).\n"
                         "  map: name, entries ({mesh, vertex, data: six numbers}).\n"
                         "  bone: name, wmap, position, second, children.\n"
                         "  runtime: mesh, vertices ({position, weights, palette, normal, colour, uv}), blend,\n"
                         "    indices (16-bit), primType, primCount, palette. A part from version 2 without\n"
                         "    \"runtimes\" gets the game's compiled meshes.\n"
                         "  group: name, entriesEmptyCount, entries ({part, pool, linkPart, linkBone, vector,\n"
                         "    shaders}).\n"
                         "  coll: name, name2, type, flags, spheres ({part, bone, centre, radius | dropped (5, 6)}).\n"
                         "  legacyColl: word1, value, text1, text2, word2, word3, word4, block (12 bytes hex).\n"
                         "  legacyA: text1, text2, word, entries ({kind, block12, block16, values, extra (kind 1),\n"
                         "    extraValue (kinds 2, 3)}).\n"
                         "  legacyB: text1, text2, blocksA (316-byte hex), tree ({words, children}), blocksB\n"
                         "    (304-byte hex), triples.\n"
                         "  anim: name, pool, flags, last, loop, group, shaders, texAreas, eventsEmptyCount,\n"
                         "    events, motions ({part, bone, keys ({frame, flags, position, rotation, scale}),\n"
                         "    groups ({name, morphs ({frame, map})})}).\n"
                         "Numbers: integers unsigned; a float as a number or \"0x\" and its 8 hex digits. Texts and\n"
                         "names: a string (UTF-8) or {\"hex\": \"...\"}. A ref: null, a string (its owner's pool, when\n"
                         "absent, is laid out from the texts), or {\"P\", \"B\", \"L\", \"text\"} (the text is checked\n"
                         "against the pool). An empty list's stored count of 0 or less: eventsEmptyCount,\n"
                         "entriesEmptyCount.",
                         &Build});

}  // namespace

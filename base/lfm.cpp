// Packs, the override, name building and the scrambled readers.
#include "base/lfm.h"

#include <cstring>

#include "base/dapplication.h"
#include "base/dpath.h"
#include "base/lerr.h"
#include "platform/sys/codepage.h"

namespace {

// [lfmRegistOverride] すでにoverrideされている
const char kTextOverrideTwice[] = "[lfmRegistOverride] \x82\xB7\x82\xC5\x82\xC9override\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9";
// [lfmGetPackFileName] パック番号が異常(%d)
const char kTextBadPackName[] = "[lfmGetPackFileName] \x83p\x83" "b\x83N\x94\xD4\x8D\x86\x82\xAA\x88\xD9\x8F\xED(%d)";
// [lfmIsPackDataExist] パック番号が異常(%d)
const char kTextBadPackExist[] = "[lfmIsPackDataExist] \x83p\x83" "b\x83N\x94\xD4\x8D\x86\x82\xAA\x88\xD9\x8F\xED(%d)";
// [lfmOpenPackData] パック番号が異常(%d)
const char kTextBadPackOpen[] = "[lfmOpenPackData] \x83p\x83" "b\x83N\x94\xD4\x8D\x86\x82\xAA\x88\xD9\x8F\xED(%d)";
// ファイル "%s" の位置を取得できませんでした。
const char kTextNoPosition[] = "\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x88\xCA\x92u\x82\xF0\x8E\xE6\x93\xBE\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B";
// ファイル "%s" を読み込めませんでした。
const char kTextCannotRead[] = "\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B";
// [lfmRegistPack] パックファイル"%s"が異常です
const char kTextBadPackFile[] = "[lfmRegistPack] \x83p\x83" "b\x83N\x83t\x83@\x83" "C\x83\x8B\"%s\"\x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7";
// [lfmOpenPackData] 指定パック"%s"にファイル"%s"は存在しません
const char kTextNoMember[] = "[lfmOpenPackData] \x8Ew\x92\xE8\x83p\x83" "b\x83N\"%s\"\x82\xC9\x83t\x83@\x83" "C\x83\x8B\"%s\"\x82\xCD\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1";
// ファイル "%s" を開けませんでした。
const char kTextCannotOpen[] = "\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B";

struct PackTable {
  zutl::DBuffer<_PACKINFO, 32> packs;
  uint32_t count = 0;
  zutl::rcptr<LFmOverride> override;
};

PackTable& Table() {
  static PackTable table;
  return table;
}

const char* AppDirectory() {
  zutl::DApplication* app = zutl::DApplication::GetCurrent();
  return app != nullptr ? app->GetDirectory().c_str() : "";
}

void CheckPack(lfmPack pack, const char* text) {
  if (pack >= Table().count) lerrFatal(text, int(pack));
}

// The full name of a file of a folder pack.
void FolderName(const _PACKINFO& p, char* out, const char* file) {
  if (p.name.Length() == 0) {
    zutl::DString s = zutl::DPathCombine(file, AppDirectory());
    zutl::DStrCopyN(out, s.c_str(), zutl::kPathSize);
  } else {
    char dir[zutl::kPathSize];
    zutl::DPathMake(AppDirectory(), dir, p.name.c_str(), "");
    zutl::DPathMake(dir, out, file, "");
  }
}

}  // namespace

lfmPack lfmRegistPack(const char* name) {
  PackTable& t = Table();
  for (uint32_t i = 0; i < t.count; ++i)
    if (zutl::DstrCompareNoCase(t.packs[i].name.c_str(), name) == 0) return i;
  lfmPack number = t.count;
  t.packs.Reserve(t.count + 1);
  ++t.count;
  _PACKINFO& p = t.packs[number];
  p.name.Assign(name);
  p.archive.Reset();
  if (t.override.Get() != nullptr || p.name.Length() == 0) return number;
  char path[zutl::kPathSize];
  zutl::DPathMake(AppDirectory(), path, name, "dmf");
  if (!zutl::DPathIsFile(path)) return number;
  p.archive.Create();
  if (!p.archive->OpenPath(path)) lerrFatal(kTextBadPackFile, path);
  return number;
}

void lfmRegistOverride(const zutl::rcptr<LFmOverride>& override) {
  PackTable& t = Table();
  if (t.override.Get() != nullptr && override.Get() != nullptr) lerrFatal("%s", kTextOverrideTwice);
  t.override = override;
}

void lfmClearPacks() {
  PackTable& t = Table();
  t.count = 0;
  t.packs.Release();
}

uint32_t lfmGetPackCount() { return Table().count; }

const _PACKINFO& lfmGetPackInfo(lfmPack pack) { return Table().packs[pack]; }

char* lfmGetPackFileName(lfmPack pack, char* buffer, const char* file) {
  CheckPack(pack, kTextBadPackName);
  PackTable& t = Table();
  const _PACKINFO& p = t.packs[pack];
  if (p.archive.Get() != nullptr || t.override.Get() != nullptr)
    zutl::DPathMake(p.name.c_str(), buffer, file, "");
  else
    FolderName(p, buffer, file);
  return buffer;
}

bool lfmIsPackDataExist(lfmPack pack, const char* file) {
  CheckPack(pack, kTextBadPackExist);
  PackTable& t = Table();
  if (t.override.Get() != nullptr) return t.override->Exists(file);
  const _PACKINFO& p = t.packs[pack];
  if (p.archive.Get() != nullptr) return p.archive->Find(file) != nullptr;
  char full[zutl::kPathSize];
  FolderName(p, full, file);
  return zutl::DPathIsFile(full);
}

void lfmOpenPackData(lfmPack pack, zutl::DFile& out, const char* file) {
  CheckPack(pack, kTextBadPackOpen);
  PackTable& t = Table();
  const _PACKINFO& p = t.packs[pack];
  if (t.override.Get() == nullptr && p.archive.Get() != nullptr) {
    if (!p.archive->OpenMember(out, file)) lerrFatal(kTextNoMember, p.name.c_str(), file);
    return;
  }
  char name[zutl::kPathSize];
  if (p.name.Length() == 0)
    zutl::DStrCopyN(name, file, zutl::kPathSize);
  else
    zutl::DPathMake(p.name.c_str(), name, file, "");
  _lfmOpenFile(name, out, zutl::DFile::kRead);
}

void _lfmOpenFile(const char* name, zutl::DFile& out, uint32_t flags) {
  PackTable& t = Table();
  if (t.override.Get() != nullptr) {
    t.override->OpenData(out, name, flags);
    return;
  }
  zutl::DString combined = zutl::DPathCombine(name, AppDirectory());
  char path[zutl::kPathSize];
  zutl::DStrCopyN(path, combined.c_str(), zutl::kPathSize);
  out.Close();
  if (!out.Open(flags, path)) lerrFatal(kTextCannotOpen, path);
}

bool lfmFindPackDataExt(char* out, lfmPack pack, const char* name, const char* list) {
  if (lfmIsPackDataExist(pack, name)) {
    zutl::DStrCopyN(out, name, zutl::kPathSize);
    return true;
  }
  size_t i = 0;
  for (;;) {
    char ext[zutl::kPathSize];
    size_t n = 0;
    bool more = false;
    while (list[i] != 0 && list[i] != '\r' && list[i] != '\n') {
      if (list[i] == ':') {
        ++i;
        more = true;
        break;
      }
      size_t step = sys::IsLeadByte932(static_cast<unsigned char>(list[i])) && list[i + 1] != 0 ? 2 : 1;
      if (n + step <= zutl::kPathSize - 1) {
        std::memcpy(ext + n, list + i, step);
        n += step;
      }
      i += step;
    }
    ext[n] = 0;
    if (n != 0 || more) {
      zutl::DPathMake("", out, name, ext);
      if (lfmIsPackDataExist(pack, out)) return true;
    }
    if (!more) break;
  }
  zutl::DStrCopyN(out, name, zutl::kPathSize);
  return false;
}

void lfmReadData(zutl::DFile& file, void* buffer, uint32_t n) {
  int32_t p = file.Tell();
  if (p < 0) lerrFatal(kTextNoPosition, file.GetName());
  if (file.Read(n, buffer) != int32_t(n)) lerrFatal(kTextCannotRead, file.GetName());
  auto* b = static_cast<unsigned char*>(buffer);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(b[i] ^ ((uint32_t(p) + i) & 0xFF));
}

uint32_t lfmReadU32(zutl::DFile& file) {
  unsigned char b[4];
  lfmReadData(file, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float lfmReadF32(zutl::DFile& file) {
  uint32_t bits = lfmReadU32(file);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint8_t lfmReadU8(zutl::DFile& file) {
  uint8_t b;
  lfmReadData(file, &b, 1);
  return b;
}

void lfmReadString(zutl::DFile& file, zutl::DString& out) {
  uint32_t length = lfmReadU32(file);
  if (length == 0) {
    out.Assign("");
    return;
  }
  // A length beyond what the file still holds is a short read, found before anything is reserved.
  int32_t size = file.GetSize();
  int32_t at = file.Tell();
  if (size >= 0 && at >= 0 && uint64_t(at) + length > uint64_t(size)) lerrFatal(kTextCannotRead, file.GetName());
  if (length == 0xFFFFFFFFu) lerrFatal(kTextCannotRead, file.GetName());
  out.Reserve(length + 1);
  lfmReadData(file, out.Buffer(), length);
  out.Buffer()[length] = 0;
  out.UpdateLength();
}

void lfmReadRebased(zutl::DFile& file, const void* base, lfmRebased* out) {
  uint32_t a = lfmReadU32(file);
  uint32_t b = lfmReadU32(file);
  uint32_t c = lfmReadU32(file);
  if (a == 0) {
    out->pointer = nullptr;
    out->count = 0;
    return;
  }
  // The difference wraps as the stored 32-bit words do.
  out->pointer = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(intptr_t(int32_t(a - b))));
  out->count = c;
}

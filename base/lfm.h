// The pack-file layer: data found by pack number and file name, and the position-keyed readers.
//
// A pack is served by the override the application installs (its file manager), else by the
// "DMF " container registered as the pack, else by a folder below the application's directory.
// Every failure is fatal (lerrFatal throws LExceptGame) except the existence tests. The readers
// undo the position scrambling: the byte stored at position p of the opened file is the plain
// byte XOR (p & 0xFF); values are little-endian.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dmf.h"
#include "base/dobject.h"
#include "base/dstring.h"

using lfmPack = uint32_t;

// The file manager an application puts in front of the layer.
class LFmOverride : public zutl::DObject {
 public:
  // Whether a file of that name can be opened.
  virtual bool Exists(const char* name) = 0;
  // Opens out on the named file for the open flags of DFile; reports its own failures.
  virtual void OpenData(zutl::DFile& out, const char* name, uint32_t flags) = 0;
};

struct _PACKINFO {
  zutl::DString name;                 // empty for the application directory itself
  zutl::rcptr<zutl::DMFile> archive;  // empty for a folder pack
};

// Registration, during start-up on the main thread.
lfmPack lfmRegistPack(const char* name);
// An empty handle removes the override; a second override while one is registered is fatal.
void lfmRegistOverride(const zutl::rcptr<LFmOverride>& override);
// Empties the pack table (count 0, storage released).
void lfmClearPacks();
uint32_t lfmGetPackCount();
const _PACKINFO& lfmGetPackInfo(lfmPack pack);

// Lookups and opening. A pack number not below the count is fatal.
char* lfmGetPackFileName(lfmPack pack, char* buffer, const char* file);
bool lfmIsPackDataExist(lfmPack pack, const char* file);
void lfmOpenPackData(lfmPack pack, zutl::DFile& out, const char* file);
// The first existing one of name and name + "." + each extension of the colon-separated list.
bool lfmFindPackDataExt(char* out, lfmPack pack, const char* name, const char* list);
void _lfmOpenFile(const char* name, zutl::DFile& out, uint32_t flags);

// Position-keyed readers; every failure is fatal.
void lfmReadData(zutl::DFile& file, void* buffer, uint32_t n);
uint32_t lfmReadU32(zutl::DFile& file);
float lfmReadF32(zutl::DFile& file);
uint8_t lfmReadU8(zutl::DFile& file);
// A 32-bit length, then that many bytes; a length beyond what the file still holds is a short read.
void lfmReadString(zutl::DFile& file, zutl::DString& out);

// {base + (a - b), c}, or {null, 0} when a is 0: a is an offset stored against the position b.
struct lfmRebased {
  const void* pointer;
  uint32_t count;
};
void lfmReadRebased(zutl::DFile& file, const void* base, lfmRebased* out);

// KMOZ archives: an index of member names and sizes followed by the members' data, the whole file
// position-scrambled. Registered archives are searched in registration order before loose files.
#include <cstdlib>
#include <cstring>

#include "framework/tsl_file.h"
#include "framework/tsl_string.h"

namespace {

struct Archive {
  TSL_FILE* stream;
  uint32_t count;
  TSL_ARCHIVE_ENTRY* entries;
  TSL_HASH names;
  TSL_LINK link;
};

TSL_LIST g_archives;
bool g_ready = false;

void EnsureList() {
  if (!g_ready) {
    tslListInit(&g_archives, offsetof(Archive, link), nullptr, nullptr);
    g_ready = true;
  }
}

void FreeEntries(TSL_ARCHIVE_ENTRY* entries, uint32_t n) {
  if (!entries) return;
  for (uint32_t i = 0; i < n; ++i) std::free(entries[i].name);
  std::free(entries);
}

// Fixed part of an entry: the name length and the member size.
constexpr uint64_t kEntryMin = 12;
constexpr uint64_t kHeader = 20;

}  // namespace

bool _tslArchiveFind(const char16_t* lowered, TSL_FILE_RECORD** record, TSL_ARCHIVE_ENTRY** entry) {
  TslFileLockGuard g;
  EnsureList();
  for (TSL_LINK* l = g_archives.head.next; l != &g_archives.head; l = l->next) {
    auto* a = static_cast<Archive*>(tslListNode(&g_archives, l));
    if (auto* e = static_cast<TSL_ARCHIVE_ENTRY*>(tslHashFind(&a->names, lowered))) {
      *record = _tslFileRecord(a->stream);
      *entry = e;
      return true;
    }
  }
  return false;
}

size_t _tslArchiveCount() {
  TslFileLockGuard g;
  EnsureList();
  return g_archives.count;
}

TSL_RESULT tslFileAddArchive(const char16_t* path) {
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, path, TSL_OPEN_SCRAMBLED);
  if (!f) return TSL_E_NOTFOUND;
  TslFileLockGuard g;
  EnsureList();
  TSL_ARCHIVE_ENTRY* entries = nullptr;
  uint32_t filled = 0;
  auto bad = [&] {
    FreeEntries(entries, filled);
    tslFileClose(f);
    return TSL_E_IO;
  };
  uint64_t viewSize = 0;
  tslFileGetSize(f, &viewSize);
  uint8_t magic[4];
  uint64_t got = 0;
  uint32_t zero = 1, count = 0;
  if (tslFileRead(f, 4, magic, &got) != TSL_OK || got != 4 || std::memcmp(magic, "KMOZ", 4) != 0) return bad();
  if (tslFileReadU32(f, &zero) != TSL_OK || zero != 0) return bad();
  if (tslFileSeek(f, 1, 8) != TSL_OK) return bad();
  if (tslFileReadU32(f, &count) != TSL_OK) return bad();
  // Sizes from the file are checked against what is there before anything is allocated.
  if (viewSize < kHeader || uint64_t{count} * kEntryMin > viewSize - kHeader) return bad();
  entries = static_cast<TSL_ARCHIVE_ENTRY*>(std::calloc(count ? count : 1, sizeof(TSL_ARCHIVE_ENTRY)));
  if (!tslCheckAlloc(entries)) return bad();
  for (; filled < count; ++filled) {
    uint32_t len = 0;
    uint64_t pos = 0;
    if (tslFileReadU32(f, &len) != TSL_OK) return bad();
    tslFileTell(f, &pos);
    if (uint64_t{len} * 2 + 8 > viewSize - pos) return bad();
    auto* name = static_cast<char16_t*>(std::malloc((uint64_t{len} + 1) * sizeof(char16_t)));
    if (!tslCheckAlloc(name)) return bad();
    entries[filled].name = name;
    if (tslFileReadU16Array(f, len, name) != TSL_OK) {
      ++filled;
      return bad();
    }
    name[len] = 0;
    tslStrToLower(name);
    if (tslFileReadU64(f, &entries[filled].size) != TSL_OK) {
      ++filled;
      return bad();
    }
  }
  // Members follow the index back to back; each must lie inside the archive's view.
  uint64_t dataStart = 0;
  tslFileTell(f, &dataStart);
  uint64_t at = dataStart;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].size > viewSize - at) return bad();
    entries[i].offset = f->base + at;
    at += entries[i].size;
  }
  auto* a = static_cast<Archive*>(tslCheckAlloc(std::calloc(1, sizeof(Archive))));
  if (!a) return bad();
  a->stream = f;
  a->count = count;
  a->entries = entries;
  tslHashInit(&a->names, 256, _tslHashKeyString, _tslHashCompareString, nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < count; ++i) tslHashInsert(&a->names, entries[i].name, &entries[i]);  // first wins
  tslListAppend(&g_archives, a);
  return TSL_OK;
}

void _tslArchiveTermAll() {
  TslFileLockGuard g;
  EnsureList();
  while (auto* a = static_cast<Archive*>(tslListGetFirst(&g_archives))) {
    tslListUnlink(&g_archives, &a->link);
    tslHashDestroy(&a->names);
    FreeEntries(a->entries, a->count);
    tslFileClose(a->stream);
    std::free(a);
  }
}

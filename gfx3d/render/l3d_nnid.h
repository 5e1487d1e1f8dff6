// Named resources: every name registered once, lower-cased, and known afterwards by its NNID, a
// 32-bit serial number. Records sit at fixed addresses in chained blocks of 32 until the table is
// released. Serials come from one process-wide counter starting at 1 and are never reused, so an
// NNID of a released table (or of another renderer) is never mistaken for a live one; a
// process-wide index of the live records turns an NNID back into its name.
#pragma once

#include <cstdint>

struct L3D_RENDERER_NNID {
  char name[264];
  uint32_t length;
  uint32_t hash;  // 0 to 255, the bucket
  L3D_RENDERER_NNID* prev;
  L3D_RENDERER_NNID* next;
  uint32_t serial;  // the NNID
};

// 0 is no resource.
using NNID = uint32_t;

class LResManager {
 public:
  LResManager() = default;
  LResManager(const LResManager&) = delete;
  LResManager& operator=(const LResManager&) = delete;
  ~LResManager() { Release(); }

  NNID AddNnid(const char* name);
  NNID _FindNnid(const char* name) const;
  NNID GetNnid(const char* name) const;
  // The normalised name of a live NNID of any table; other numbers are fatal.
  static const char* GetNnidName(NNID nnid);
  // Forgets every name; every NNID of the table becomes invalid.
  void Release();
  uint32_t Count() const { return count_; }

  // Where the process-wide counter goes on (tests of its end).
  static void _SetNextSerial(uint32_t serial);

 private:
  const L3D_RENDERER_NNID* _Find(const char* name) const;

  struct Block {
    L3D_RENDERER_NNID records[32];
    Block* next;
  };
  uint32_t count_ = 0;
  Block* blocks_ = nullptr;  // newest first
  L3D_RENDERER_NNID* buckets_[256] = {};
};

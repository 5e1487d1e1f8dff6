// Named resources: every name registered once, lower-cased, and known afterwards by the address of
// its record (its NNID). Records sit at fixed addresses in chained blocks of 32 until the table is
// released, so an NNID stays valid while the renderer lives.
#pragma once

#include <cstdint>

struct L3D_RENDERER_NNID {
  char name[264];
  uint32_t length;
  uint32_t hash;  // 0 to 255, the bucket
  L3D_RENDERER_NNID* prev;
  L3D_RENDERER_NNID* next;
};

// 0 (null) is no resource.
using NNID = const L3D_RENDERER_NNID*;

class LResManager {
 public:
  LResManager() = default;
  LResManager(const LResManager&) = delete;
  LResManager& operator=(const LResManager&) = delete;
  ~LResManager() { Release(); }

  NNID AddNnid(const char* name);
  NNID _FindNnid(const char* name) const;
  NNID GetNnid(const char* name) const;
  static const char* GetNnidName(NNID nnid);
  // Forgets every name; every NNID of the table becomes invalid.
  void Release();
  uint32_t Count() const { return count_; }

 private:
  struct Block {
    L3D_RENDERER_NNID records[32];
    Block* next;
  };
  uint32_t count_ = 0;
  Block* blocks_ = nullptr;  // newest first
  L3D_RENDERER_NNID* buckets_[256] = {};
};

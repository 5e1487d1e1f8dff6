// Bridges from the base and 3D libraries to the framework: a base-library file over a framework
// data stream, the debug log into the framework's log file, and the pack layer's files opened
// through the framework (archives first, then loose files).
#pragma once

#include "base/dfile.h"
#include "base/lfm.h"
#include "framework/tsl_file.h"

class DDataTessel : public zutl::DDataOverride {
 public:
  ~DDataTessel() override;
  int32_t Write(const void* buffer, int32_t n) override;
  int32_t Read(void* buffer, int32_t n) override;
  bool Seek(int32_t position, int32_t origin) override;
  int32_t Tell() override;
  int32_t GetSize() override;
  bool Truncate() override;
  bool Flush() override;

  TSL_FILE* stream = nullptr;  // owned
};

class DDataTesselLog : public zutl::DDataOverride {
 public:
  static constexpr int32_t kMaxBytes = 768;
  // Appends at most the first 768 bytes (code page 932) to the framework's log; returns n.
  int32_t Write(const void* buffer, int32_t n) override;
  int32_t Read(void*, int32_t) override { return 0; }
  bool Seek(int32_t, int32_t) override { return true; }
  int32_t Tell() override { return 0; }
  int32_t GetSize() override { return 0; }
  bool Truncate() override { return true; }
  bool Flush() override { return true; }

  static DDataTesselLog& instance();
};

class LFmTessel : public LFmOverride {
 public:
  static constexpr uint32_t kRead = 0x1;
  static constexpr uint32_t kAlways = 0x4;
  static constexpr uint32_t kNew = 0x8;
  bool Exists(const char* name) override;
  void OpenData(zutl::DFile& out, const char* name, uint32_t flags) override;
};

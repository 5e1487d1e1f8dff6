// Pictures read by the image import plug-ins: the plug-ins found beside the executable are loaded
// before the application starts, and the plug-in reader offers each file to them in load order.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ddebug.h"
#include "image/dimg_file.h"
#include "platform/gdi/dib.h"
#include "platform/susie/susie.h"
#include "platform/sys/folders.h"

using zutl::DFile;
using zutl::DImage;

namespace {

struct _DSUSIEINFO {
  susie::Module* module;
  susie::IsSupportedFn isSupported;
  susie::GetPictureInfoFn getPictureInfo;
  susie::GetPictureFn getPicture;
};

// Filled before the application starts and emptied after it ends; only read in between.
std::vector<_DSUSIEINFO>& Plugins() {
  static std::vector<_DSUSIEINFO> list;
  return list;
}

void Log(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr,
         const char* e = nullptr) {
  for (const char* s : {a, b, c, d, e})
    if (s != nullptr) zutl::DDebug::Output(s);
  zutl::DDebug::Output("\n");
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Frees both picture blocks, whatever the plug-in gave.
struct PictureBlocks {
  susie::LocalHandle info = nullptr, bits = nullptr;
  ~PictureBlocks() {
    susie::LocalFree(info);
    susie::LocalFree(bits);
  }
};

constexpr size_t kHeaderBlock = 4096;
constexpr size_t kSkippedHeader = 128;

}  // namespace

void _DSusieInitFolder(const char* folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  std::vector<std::string> paths;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (strcasecmp(p.extension().string().c_str(), ".spi") != 0) continue;
    if (it->is_directory(ec)) continue;
    paths.push_back(p.string());
  }
  // The folder's own order is the system's; a sorted order keeps runs alike.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    susie::Module* m = susie::LoadModule(path.c_str());
    if (m == nullptr) continue;  // not a plug-in for this machine: skipped without a message
    auto info = reinterpret_cast<susie::GetPluginInfoFn>(susie::GetProcAddress(m, "GetPluginInfo"));
    if (info == nullptr) {
      Log("[_DSusieInit] can't get ", Quoted("GetPluginInfo").c_str(), " in ", Quoted(path).c_str());
      susie::FreeModule(m);
      continue;
    }
    char type[256] = {};
    if (info(0, type, sizeof type) == 0 || strcasecmp(type, "00IN") != 0) {
      Log("[_DSusieInit] ", Quoted(path).c_str(), ": version error.");
      susie::FreeModule(m);
      continue;
    }
    _DSUSIEINFO p{m,
                  reinterpret_cast<susie::IsSupportedFn>(susie::GetProcAddress(m, "IsSupported")),
                  reinterpret_cast<susie::GetPictureInfoFn>(susie::GetProcAddress(m, "GetPictureInfo")),
                  reinterpret_cast<susie::GetPictureFn>(susie::GetProcAddress(m, "GetPicture"))};
    if (p.isSupported == nullptr || p.getPictureInfo == nullptr || p.getPicture == nullptr) {
      Log("[_DSusieInit] ", Quoted(path).c_str(), ": can't find functions.");
      susie::FreeModule(m);
      continue;
    }
    Plugins().push_back(p);
    Log("[_DSusieInit] ", Quoted(path).c_str(), ": loaded.");
  }
}

void _DSusieInit() {
  const std::string exe = sys::ExecutablePath();
  const size_t slash = exe.rfind('/');
  _DSusieInitFolder(slash == std::string::npos ? "." : exe.substr(0, slash + 1).c_str());
}

void _DSusieTerm() {
  for (_DSUSIEINFO& p : Plugins()) susie::FreeModule(p.module);
  Plugins().clear();
}

bool _DimgLoadSusie(DImage& image, DFile& file) {
  if (Plugins().empty()) return false;
  if (!file.Seek(0, DFile::kSeekBegin)) return false;
  const int32_t size = file.GetSize();
  if (size < 0) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (size != 0 && file.Read(uint32_t(size), data.data()) != size) return false;

  // The plug-ins look at the first bytes; a short file reaches them padded with zeros.
  std::vector<uint8_t> padded;
  const uint8_t* header = data.data();
  if (data.size() < kHeaderBlock) {
    padded.assign(kHeaderBlock, 0);
    std::copy(data.begin(), data.end(), padded.begin());
    header = padded.data();
  }
  const _DSUSIEINFO* taken = nullptr;
  bool skip = false;
  for (const _DSUSIEINFO& p : Plugins()) {
    if (p.isSupported(file.GetName(), header) != 0) {
      taken = &p;
      break;
    }
    if (p.isSupported(file.GetName(), header + kSkippedHeader) != 0) {
      taken = &p;
      skip = true;
      break;
    }
  }
  if (taken == nullptr) return false;

  const char* picture = reinterpret_cast<const char*>(data.data());
  long length = long(data.size());
  if (skip && length >= long(kSkippedHeader)) picture += kSkippedHeader, length -= long(kSkippedHeader);
  PictureBlocks blocks;
  if (taken->getPicture(picture, length, 1, &blocks.info, &blocks.bits, nullptr, 0) != 0) return false;
  const void* info = susie::LocalLock(blocks.info);
  const void* bits = susie::LocalLock(blocks.bits);
  if (info == nullptr || bits == nullptr || susie::LocalSize(blocks.info) < sizeof(gdi::BitmapInfoHeader))
    return false;
  gdi::BitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return false;
  const uint32_t width = uint32_t(h.width);
  const uint32_t height = uint32_t(h.height < 0 ? -int64_t(h.height) : h.height);
  const uint64_t pitch = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
  if (pitch > UINT32_MAX) return false;
  // The plug-in's bits count as far as they go and as far as the bitmap reaches.
  const size_t dibSize = size_t(std::min<uint64_t>(gdi::DibRowBytes(h.bitCount, width) * height, SIZE_MAX));
  const size_t bitsSize = std::min(susie::LocalSize(blocks.bits), dibSize);
  if (!image.Create(width, height, uint32_t(pitch), BGR24)) return false;
  uint8_t* top = image.GetTopRow();
  const bool ok = gdi::DibToBgr24(info, susie::LocalSize(blocks.info), bits, bitsSize, top, uint32_t(pitch));
  image.Unlock();
  if (!ok) image.Free();
  return ok;
}

// The configuration report: the machine (system, memory, processor) and the current video and
// controller choices, in a fixed layout. The dialog shows it on its information page and logs it
// when the game starts, so every log file begins with it.
#include <cpuid.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/msw_config.h"
#include "framework/msw_video_format.h"
#include "framework/tsl_core.h"
#include "framework/tsl_format.h"
#include "framework/tsl_startup.h"
#include "framework/tsl_thread.h"
#include "platform/d3d9/d3d9.h"
#include "platform/sys/codepage.h"

namespace {

constexpr size_t kCap = TSL_MSW_REPORT_CHARS;

void Append(std::u16string* s, const std::u16string& t) {
  if (s->size() >= kCap - 1) return;
  s->append(t, 0, kCap - 1 - s->size());
}

// The system's name and version from uname: "Linux <release>" with the architecture, the first
// three numbers of the release, and the kernel's version text in the place of a service pack.
struct OsInfo {
  std::u16string name = u"unknown";
  uint32_t major = 0, minor = 0, build = 0, platform = 0;
  std::u16string servicePack;
};

OsInfo ReadOs() {
  OsInfo os;
  struct utsname u;
  if (uname(&u) != 0) {
    os.name += u", unknown-arch";
    return os;
  }
  u.release[sizeof u.release - 1] = 0;
  u.version[sizeof u.version - 1] = 0;
  unsigned a = 0, b = 0, c = 0;
  std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
  os.major = a;
  os.minor = b;
  os.build = c;
  os.servicePack = sys::Cp932ToUtf16(u.version);
  if (std::strcmp(u.sysname, "Linux") == 0) {
    char16_t name[257];
    tslStrPrintf(name, 257, u"Linux %ls", sys::Cp932ToUtf16(u.release).c_str());
    os.name = name[0] ? name : u"Linux";
  }
  const std::string m = u.machine;
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686")
    os.name += u", 32bit";
  else if (m == "ia64")
    os.name += u", IA64";
  else if (m == "x86_64")
    os.name += u", 64bit";
  else
    os.name += u", unknown-arch";
  return os;
}

void ReadMemory(uint64_t* freeBytes, uint64_t* totalBytes) {
  *freeBytes = *totalBytes = 0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) *totalBytes = kb * 1024;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) *freeBytes = kb * 1024;
    }
    std::fclose(f);
    if (*totalBytes) return;
  }
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    *totalBytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    *freeBytes = static_cast<uint64_t>(si.freeram) * si.mem_unit;
  }
}

std::u16string ProcessorText() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  char vendor[12] = {};
  unsigned f[4] = {0, 0, 0, 0};
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (eax >= 1) {
      unsigned a, b, c, d;
      if (__get_cpuid(1, &a, &b, &c, &d)) {
        f[0] = a;
        f[1] = b;
        f[2] = d;
        f[3] = c;
      }
    }
  }
  char16_t text[257];
  tslStrPrintf(text, 257, u"Vendor(%c%c%c%c%c%c%c%c%c%c%c%c) Features(%x/%x/%x/%x)", vendor[0], vendor[1], vendor[2],
               vendor[3], vendor[4], vendor[5], vendor[6], vendor[7], vendor[8], vendor[9], vendor[10], vendor[11], f[0],
               f[1], f[2], f[3]);
  return text;
}

std::u16string PlatformBlock() {
  const OsInfo os = ReadOs();
  uint64_t freeBytes, totalBytes;
  ReadMemory(&freeBytes, &totalBytes);
  std::u16string out(kCap, u'\0');
  tslStrPrintf(out.data(), kCap,
               u"-----\r\nPlatform\r\n  OS: %ls\r\n  RawVer: %lu/%lu/%lu/%lu/[%ls]/%u/%u/%x/%u\r\n  Memory: Free %llu, "
               u"Total %llu\r\n  Processor: %ls\r\n  Processor Count: %u\r\n  Processor Features: %ls\r\n\r\n",
               os.name.c_str(), os.major, os.minor, os.build, os.platform, os.servicePack.c_str(), 0u, 0u, 0u, 0u,
               freeBytes, totalBytes, ProcessorText().c_str(), static_cast<uint32_t>(tslCpuCount),
               (tslCpuFlags & TSL_CPU_SSE2) ? u"SSE2" : u"");
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

std::u16string VideoBlock(const TSL_MSW_CONFIGINFO* info) {
  const TSL_MSW_VIDEOINFO* v = info->video;
  if (!v) return u"";
  auto* d3d = static_cast<d3d9::Direct3D9*>(tslMswDirect3D);
  if (!(v->flags & TSL_MSW_VIDEO_VALID) || !d3d)
    return d3d ? u"-----\r\nVideo Setting\r\n  有効なグラフィックチップが見つかりません。\r\n\r\n"
               : u"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n";
  d3d9::AdapterIdentifier id{};
  d3d->GetAdapterIdentifier(v->adapter, 0, &id);
  id.description[sizeof id.description - 1] = 0;
  const int32_t colour = v->mode.colour;
  const uint32_t render = _tslMswVideoGetRenderFormat(colour, v->adapter);
  std::u16string out(kCap, u'\0');
  tslStrPrintf(out.data(), kCap,
               u"-----\r\nVideo Setting\r\n  Adaptor: %s(%d.%d.%d.%d)\r\n  Color: %d(%ls)\r\n  Res: %d x %d\r\n  "
               u"Compress: %ls(%ls)\r\n  NoFlip: %ls\r\n  Vshader: %ls\r\n  Pshader: %ls\r\n  Compatible: %ls\r\n\r\n",
               id.description, id.driverVersionHighPart >> 16, id.driverVersionHighPart & 0xFFFF,
               id.driverVersionLowPart >> 16, id.driverVersionLowPart & 0xFFFF,
               colour == 0 ? 32 : colour == 1 ? 16 : 0, colour == 0 || colour == 1 ? u"Fullscreen" : u"Windowed",
               v->mode.width, v->mode.height, (v->flags & TSL_MSW_VIDEO_COMPRESS) ? u"Yes" : u"No",
               _tslMswVideoCanCompress(v->adapter, render) ? u"Available" : u"Not available",
               (v->flags & TSL_MSW_VIDEO_NOFLIP) ? u"Yes" : u"No",
               _tslMswVideoHasVertexShader(v->adapter) ? u"Available" : u"Not available",
               _tslMswVideoHasPixelShader(v->adapter) ? u"Available" : u"Not available",
               (v->flags & TSL_MSW_VIDEO_COMPATIBLE) ? u"Yes" : u"No");
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

std::u16string ControllerBlock(TSL_MSW_CONFIGSTATE* st) {
  const TSL_MSW_CONFIGINFO* info = st->info;
  const TSL_MSW_INPUTINFO* s = info->input;
  if (!s) return u"";
  std::u16string out;
  Append(&out, u"-----\r\nController Setting\r\n");
  Append(&out, u"  Keyboard: \r\n");
  if (s->keyType >= info->inputTypeCount) {
    Append(&out, u"    Type: Invalid\r\n");
  } else {
    const TSL_MSW_INPUTTYPE& t = info->inputTypes[s->keyType];
    Append(&out, std::u16string(u"    Type: ") + t.name + u"\r\n");
    for (uint32_t i = 0; i < t.count && i < 16; ++i)
      Append(&out, std::u16string(u"    ") + t.buttons[i].name + u": " + _inputKeyName(st->keyboard, s->keys[i]) + u"\r\n");
  }
  for (uint32_t p = 0; p < info->padCount && p < 4; ++p) {
    char16_t head[32];
    tslStrPrintf(head, 32, u"  Controller%u: \r\n", p + 1);
    Append(&out, head);
    if (!(s->padPresent[p] & 1)) {
      Append(&out, u"    Invalid.\r\n");
      continue;
    }
    if (s->padType[p] >= info->inputTypeCount) {
      Append(&out, u"    Type: Invalid\r\n");
      continue;
    }
    const TSL_MSW_INPUTTYPE& t = info->inputTypes[s->padType[p]];
    Append(&out, std::u16string(u"    Type: ") + t.name + u"\r\n");
    const TSL_MSW_CONFIGDEVICE* d = _inputFindDevice(st, s->padInstance[p]);
    Append(&out, std::u16string(u"    Device: ") + (d ? d->productName : u"") + u"\r\n");
    for (uint32_t j = 0; j < t.count && j < 16; ++j)
      Append(&out, std::u16string(u"    ") + t.buttons[j].name + u": " + _inputCodeText(s->padCode[p][j]) +
                       ((s->padAnalog[p][j] & 1) ? u"(アナログ)" : u"") + u"\r\n");
  }
  Append(&out, u"\r\n");
  return out;
}

}  // namespace

void tslMswSystemReport(TSL_MSW_CONFIGSTATE* st, const char16_t* heading) {
  std::u16string text;
  Append(&text, heading ? heading : u"");
  Append(&text, st->info->logHeader ? st->info->logHeader : u"");
  Append(&text, PlatformBlock());
  Append(&text, VideoBlock(st->info));
  Append(&text, ControllerBlock(st));
  std::char_traits<char16_t>::copy(st->report, text.c_str(), text.size() + 1);
}

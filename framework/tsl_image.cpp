// The framework's PNG image loader and its "zqi" information files.
#include "framework/tsl_image.h"

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/tsl_core.h"
#include "framework/tsl_path.h"
#include "framework/tsl_string.h"

namespace {

constexpr size_t kMaxLoaders = 4;
TSL_IMAGE_LOADER g_loaders[kMaxLoaders];
size_t g_loaderCount = 0;
bool g_imageInit = false;

void ImageTerm() { g_imageInit = false; }

// Both libpng callbacks end the decode.
struct PngAbort {};
void PngAbortMessage(png_structp, png_const_charp) { throw PngAbort(); }

void PngReadStream(png_structp png, png_bytep data, size_t n) {
  auto* f = static_cast<TSL_FILE*>(png_get_io_ptr(png));
  uint64_t got = 0;
  TSL_RESULT r;
  {
    TslFileLockGuard lock;
    r = tslFileRead(f, n, data, &got);
  }
  if (tslFailed(r) || got != n) png_error(png, "can't read data");
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// The frame both PNG functions share: the signature, a reader fed from the stream, the header,
// then the operation. Every failure and every libpng error or warning is 0x80000006.
template <class Op>
TSL_RESULT PngFrame(TSL_FILE* stream, const Op& op) {
  uint8_t signature[8];
  uint64_t got = 0;
  TSL_RESULT r;
  {
    TslFileLockGuard lock;
    r = tslFileRead(stream, sizeof signature, signature, &got);
  }
  if (tslFailed(r) || got != sizeof signature || png_sig_cmp(signature, 0, 8) != 0)
    return TSL_E_NOTFOUND;
  PngReader reader;
  try {
    reader.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngAbortMessage, PngAbortMessage);
    if (reader.png == nullptr) return TSL_E_NOTFOUND;
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return TSL_E_NOTFOUND;
    png_set_read_fn(reader.png, stream, PngReadStream);
    png_set_sig_bytes(reader.png, 8);
    png_read_info(reader.png, reader.info);
    return op(reader.png, reader.info);
  } catch (const PngAbort&) {
    return TSL_E_NOTFOUND;
  }
}

bool IsPowerOfTwo(uint32_t v) { return (v & (v - 1)) == 0; }

// A number in C notation: decimal, 0x hexadecimal or 0 octal. Returns where it ended.
const char16_t* ParseNumber(const char16_t* s, uint32_t* out) {
  std::string digits;
  while (*s != 0 && ((*s >= u'0' && *s <= u'9') || (*s >= u'a' && *s <= u'f') ||
                     (*s >= u'A' && *s <= u'F') || *s == u'x' || *s == u'X'))
    digits += char(*s++);
  *out = uint32_t(std::strtoul(digits.c_str(), nullptr, 0));
  return s;
}

struct BlendName {
  const char16_t* name;
  uint32_t mode;
};
const BlendName kBlends[] = {{u"none", TSL_IMAGE_BLEND_NONE},   {u"test", TSL_IMAGE_BLEND_TEST},
                             {u"alpha", TSL_IMAGE_BLEND_ALPHA}, {u"add", TSL_IMAGE_BLEND_ADD},
                             {u"addalpha", TSL_IMAGE_BLEND_ADDALPHA},
                             {u"mul", TSL_IMAGE_BLEND_MUL},     {u"rmul", TSL_IMAGE_BLEND_RMUL}};

constexpr const char* kCommonInfo = "_tslImageLoadCommonInfo";

// One "@prop" line. False when it holds an item that is not known (reported; reading stops).
bool ParseProp(TSL_IMAGE_INFO* info, const char16_t* p, int lineNumber) {
  bool alpha = false, noAlpha = false;
  p = tslStrSkipBlank(p);
  while (*p != 0 && *p != u'\n' && *p != u'\r') {
    char16_t name[64] = {}, value[32] = {};
    const char16_t* q = tslStrSkipBlank(tslStrGetToken(p, name, 64, true));
    if (*q == u'=' || *q == 0xFF1D) q = tslStrGetToken(q + 1, value, 32, false);
    const char16_t* next = tslStrSkipBlank(q);
    if (tslStrEqualNoCase(name, u"alpha", 0xFFFFFFFFu)) {
      alpha = true;
    } else if (tslStrEqualNoCase(name, u"noalpha", 0xFFFFFFFFu)) {
      noAlpha = true;
    } else if (tslStrEqualNoCase(name, u"cellCount", 0xFFFFFFFFu)) {
      if (value[0] != 0) {
        const char16_t* v = ParseNumber(tslStrSkipBlank(value), &info->cellsAcross);
        ParseNumber(tslStrSkipBlank(v), &info->cellsDown);
      }
    } else if (tslStrEqualNoCase(name, u"blend", 0xFFFFFFFFu)) {
      if (value[0] != 0) {
        bool known = false;
        for (const BlendName& b : kBlends)
          if (tslStrEqualNoCase(value, b.name, 0xFFFFFFFFu)) info->blend = b.mode, known = true;
        if (!known)
          tslReport(TSL_REPORT_WARNING,
                    u"Warning: [%s] blend\u306B\u6307\u5B9A\u3055\u308C\u305F\"%ls\"\u306F\u8A8D"
                    u"\u8B58\u3067\u304D\u306A\u3044",
                    kCommonInfo, static_cast<const char16_t*>(value));
      }
    } else {
      tslReport(TSL_REPORT_WARNING,
                u"Warning: [%s] [line:%d] \u8A8D\u8B58\u3067\u304D\u306A\u3044\u30AA\u30D7\u30B7"
                u"\u30E7\u30F3(%ls)",
                kCommonInfo, lineNumber, static_cast<const char16_t*>(name));
      return false;
    }
    if (next == p) break;  // nothing consumed: the rest of the line cannot be an item
    p = next;
  }
  if (noAlpha)
    info->flags &= ~TSL_IMAGE_ALPHA;
  else if (alpha)
    info->flags |= TSL_IMAGE_ALPHA;
  return true;
}

void ReportFileError(int lineNumber) {
  if (lineNumber == 0)
    tslReport(TSL_REPORT_WARNING,
              u"Warning: [%s] \u30D5\u30A1\u30A4\u30EB\u64CD\u4F5C\u3067\u30A8\u30E9\u30FC\u304C"
              u"\u767A\u751F\u3057\u307E\u3057\u305F\u3002",
              kCommonInfo);
  else
    tslReport(TSL_REPORT_WARNING,
              u"Warning: [%s] [line:%d] \u30D5\u30A1\u30A4\u30EB\u64CD\u4F5C\u3067\u30A8\u30E9"
              u"\u30FC\u304C\u767A\u751F\u3057\u307E\u3057\u305F\u3002",
              kCommonInfo, lineNumber);
}

void ReadInformationFile(TSL_IMAGE_INFO* info, TSL_FILE* stream) {
  const char16_t* imagePath = _tslFileRecordName(_tslFileRecord(stream));
  if (imagePath == nullptr) return;
  char16_t path[1024];
  tslPathChangeExt(1024, path, imagePath, u"zqi");
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, path, TSL_OPEN_TEXT);
  if (f == nullptr) return;
  int lineNumber = 0;
  for (;;) {
    uint64_t at = 0, size = 0;
    if (tslFailed(tslFileTell(f, &at)) || tslFailed(tslFileGetSize(f, &size))) {
      ReportFileError(lineNumber);
      break;
    }
    if (at >= size) break;
    char16_t line[1024];
    uint32_t count = 0;
    if (tslFailed(tslFileReadLine(f, line, &count))) {
      ReportFileError(lineNumber);
      break;
    }
    ++lineNumber;
    const char16_t* s = tslStrSkipBlank(line);
    if (*s == 0 || *s == u'\n' || *s == u'\r' || *s == u';') continue;
    char16_t command[64] = {};
    const char16_t* rest = tslStrGetToken(s, command, 64, false);
    if (tslStrEqualNoCase(command, u"@prop", 0xFFFFFFFFu)) {
      if (!ParseProp(info, rest, lineNumber)) break;
    } else {
      tslReport(TSL_REPORT_WARNING,
                u"Warning: [%s] [line:%d] \u8A8D\u8B58\u3067\u304D\u306A\u3044\u30B3\u30DE\u30F3"
                u"\u30C9(%ls)",
                kCommonInfo, lineNumber, static_cast<const char16_t*>(command));
      break;
    }
  }
  tslFileClose(f);
}

}  // namespace

void tslImageInit() {
  if (g_imageInit) return;
  g_imageInit = true;
  if (g_loaderCount < kMaxLoaders)
    g_loaders[g_loaderCount++] = {1, _tslImagePngReadInfo, _tslImagePngLoad};
  if (std::atexit(ImageTerm) != 0) tslReport(TSL_REPORT_ERROR, u"Error: Can't initialized.");
}

const TSL_IMAGE_LOADER* _tslImageLoaders(size_t* count) {
  *count = g_loaderCount;
  return g_loaders;
}

void _tslImageLoadCommonInfo(TSL_IMAGE_INFO* info, TSL_FILE* stream) {
  info->flags = TSL_IMAGE_ALPHA | TSL_IMAGE_POW2_WIDTH | TSL_IMAGE_POW2_HEIGHT;
  info->cellWidth = info->width;
  info->cellHeight = info->height;
  info->cellsAcross = info->cellsDown = 1;
  info->reserved = 1;
  info->blend = TSL_IMAGE_BLEND_ALPHA;
  ReadInformationFile(info, stream);
  if (info->cellsAcross == 0) info->cellsAcross = 1;
  if (info->cellsDown == 0) info->cellsDown = 1;
  info->cellWidth = info->width / info->cellsAcross;
  info->cellHeight = info->height / info->cellsDown;
  if (!IsPowerOfTwo(info->cellWidth)) info->flags &= ~TSL_IMAGE_POW2_WIDTH;
  if (!IsPowerOfTwo(info->cellHeight)) info->flags &= ~TSL_IMAGE_POW2_HEIGHT;
  if (info->cellWidth == info->cellHeight) info->flags |= TSL_IMAGE_SQUARE;
}

TSL_RESULT _tslImagePngReadInfo(TSL_IMAGE_INFO* info, TSL_FILE* stream) {
  const TSL_RESULT r = PngFrame(stream, [info](png_structp png, png_infop pi) {
    info->width = png_get_image_width(png, pi);
    info->height = png_get_image_height(png, pi);
    return TSL_OK;
  });
  if (tslFailed(r)) return r;
  _tslImageLoadCommonInfo(info, stream);
  return TSL_OK;
}

TSL_RESULT _tslImagePngLoad(void* dst, uint32_t kind, uint32_t pitch, uint32_t rows,
                            TSL_IMAGE_INFO* info, uint32_t flag, TSL_FILE* stream) {
  if (flag != 0) return TSL_E_NOTFOUND;
  if (kind != TSL_IMAGE_A8R8G8B8 && kind != TSL_IMAGE_A4R4G4B4 && kind != TSL_IMAGE_A1R5G5B5 &&
      kind != TSL_IMAGE_R5G6B5)
    return TSL_E_NOTFOUND;
  return PngFrame(stream, [&](png_structp png, png_infop pi) -> TSL_RESULT {
    const uint32_t width = png_get_image_width(png, pi), height = png_get_image_height(png, pi);
    const int type = png_get_color_type(png, pi);
    const bool hasAlpha =
        (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, pi, PNG_INFO_tRNS) != 0;
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_expand(png);  // palettes, grey below 8 bits and transparency chunks
    png_set_gray_to_rgb(png);
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, pi);
    const size_t rowBytes = png_get_rowbytes(png, pi);
    const uint64_t need = kind == TSL_IMAGE_A8R8G8B8 ? rowBytes : uint64_t(width) * 2;
    if (rows < height || pitch < need) return TSL_E_CREATE;

    auto* out = static_cast<uint8_t*>(dst);
    std::vector<uint8_t> row(kind == TSL_IMAGE_A8R8G8B8 ? 0 : rowBytes);
    const bool clearAlpha = (info->flags & TSL_IMAGE_ALPHA) == 0 && hasAlpha;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* d = out + size_t(y) * pitch;
      if (kind == TSL_IMAGE_A8R8G8B8) {
        png_read_row(png, d, nullptr);
        if (clearAlpha)
          for (uint32_t x = 0; x < width; ++x) d[x * 4 + 3] = 0;
        continue;
      }
      png_read_row(png, row.data(), nullptr);
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &row[size_t(x) * 4];  // B, G, R, A
        const uint32_t b = p[0], g = p[1], r = p[2], a = clearAlpha ? 0 : p[3];
        uint32_t v;
        if (kind == TSL_IMAGE_A4R4G4B4)
          v = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        else if (kind == TSL_IMAGE_A1R5G5B5)
          v = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        else
          v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        d[x * 2] = uint8_t(v);
        d[x * 2 + 1] = uint8_t(v >> 8);
      }
    }
    png_read_end(png, nullptr);
    return TSL_OK;
  });
}

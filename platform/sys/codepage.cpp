// Code page 932 tables, built once from the C library's converter.
#include "platform/sys/codepage.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <vector>

namespace sys {
namespace {

struct Tables {
  // Double-byte characters by lead*256+trail; single bytes by their value. 0 = undefined.
  std::vector<char16_t> toWide;
  // Code page 932 form of each BMP unit: a byte (<0x100) or lead*256+trail; 0 = none (except U+0000).
  std::vector<uint16_t> fromWide;
};

char16_t ConvertOne(iconv_t cd, const unsigned char* in, size_t n) {
  char inbuf[2] = {static_cast<char>(in[0]), n > 1 ? static_cast<char>(in[1]) : '\0'};
  char* ip = inbuf;
  size_t il = n;
  unsigned char outbuf[8];
  char* op = reinterpret_cast<char*>(outbuf);
  size_t ol = sizeof outbuf;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return 0;
  if (sizeof outbuf - ol != 2) return 0;  // outside the BMP or nothing produced
  return static_cast<char16_t>(outbuf[0] | (outbuf[1] << 8));
}

const Tables& GetTables() {
  static Tables t;
  static std::once_flag once;
  std::call_once(once, [] {
    t.toWide.assign(0x10000, 0);
    t.fromWide.assign(0x10000, 0);
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    auto setBoth = [](uint16_t code, char16_t w) {
      t.toWide[code] = w;
      if (w != 0 && t.fromWide[w] == 0) t.fromWide[w] = code;
    };
    for (unsigned b = 0; b < 0x100; ++b) {
      if (IsLeadByte932(static_cast<unsigned char>(b))) continue;
      unsigned char c = static_cast<unsigned char>(b);
      char16_t w = 0;
      if (b < 0x80) {
        w = static_cast<char16_t>(b);
      } else if (cd != reinterpret_cast<iconv_t>(-1)) {
        w = ConvertOne(cd, &c, 1);
      }
      if (w == 0 && b >= 0x80) {
        // Bytes the code page leaves undefined map into the private use area, one each.
        switch (b) {
          case 0x80: w = u'\u0080'; break;
          case 0xA0: w = u'\uF8F0'; break;
          case 0xFD: w = u'\uF8F1'; break;
          case 0xFE: w = u'\uF8F2'; break;
          case 0xFF: w = u'\uF8F3'; break;
          default: break;
        }
      }
      setBoth(static_cast<uint16_t>(b), w);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLeadByte932(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
          if (trail == 0x7F) continue;
          unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
          char16_t w = ConvertOne(cd, in, 2);
          if (w != 0) setBoth(static_cast<uint16_t>(lead << 8 | trail), w);
        }
      }
      iconv_close(cd);
    }
    // The terminator maps to itself both ways.
    t.fromWide[0] = 0;
  });
  return t;
}

}  // namespace

int MultiByteToWideChar932(const char* src, int srclen, char16_t* dst, int dstcap) {
  if (src == nullptr || dstcap < 0) return 0;
  const Tables& t = GetTables();
  size_t len;
  if (srclen < 0) {
    len = std::char_traits<char>::length(src) + 1;
  } else {
    len = static_cast<size_t>(srclen);
  }
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  for (size_t i = 0; i < len;) {
    char16_t w;
    unsigned char c = s[i];
    if (IsLeadByte932(c)) {
      if (i + 1 < len && s[i + 1] != 0) {
        w = t.toWide[static_cast<size_t>(c) << 8 | s[i + 1]];
        if (w == 0) w = kUndefinedDbcs;
        i += 2;
      } else {
        w = kUndefinedDbcs;
        i += 1;
      }
    } else {
      w = t.toWide[c];
      if (w == 0 && c != 0) w = kUndefinedDbcs;
      i += 1;
    }
    if (dstcap != 0) {
      if (out >= static_cast<size_t>(dstcap)) return 0;
      dst[out] = w;
    }
    ++out;
  }
  return static_cast<int>(out);
}

int WideCharToMultiByte932(const char16_t* src, int srclen, char* dst, int dstcap, bool* usedDefault) {
  if (usedDefault) *usedDefault = false;
  if (src == nullptr || dstcap < 0) return 0;
  const Tables& t = GetTables();
  size_t len;
  if (srclen < 0) {
    len = std::char_traits<char16_t>::length(src) + 1;
  } else {
    len = static_cast<size_t>(srclen);
  }
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    char16_t w = src[i];
    uint16_t code = t.fromWide[w];
    if (code == 0 && w != 0) {
      code = '?';
      if (usedDefault) *usedDefault = true;
    }
    size_t n = code > 0xFF ? 2 : 1;
    if (dstcap != 0) {
      if (out + n > static_cast<size_t>(dstcap)) return 0;
      if (n == 2) {
        dst[out] = static_cast<char>(code >> 8);
        dst[out + 1] = static_cast<char>(code & 0xFF);
      } else {
        dst[out] = static_cast<char>(code);
      }
    }
    out += n;
  }
  return static_cast<int>(out);
}

std::u16string Cp932ToUtf16(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar932(s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string r(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar932(s.data(), static_cast<int>(s.size()), r.data(), n);
  return r;
}

bool Utf16ToCp932(std::u16string_view s, std::string& out) {
  out.clear();
  if (s.empty()) return true;
  int n = WideCharToMultiByte932(s.data(), static_cast<int>(s.size()), nullptr, 0);
  out.assign(static_cast<size_t>(n), '\0');
  bool usedDefault = false;
  WideCharToMultiByte932(s.data(), static_cast<int>(s.size()), out.data(), n, &usedDefault);
  return !usedDefault;
}

std::string Utf16ToCp932(std::u16string_view s) {
  std::string r;
  Utf16ToCp932(s, r);
  return r;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (c >> 18));
      r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = p[i];
    size_t len = 1;
    uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2; c &= 0x1F; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3; c &= 0x0F; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4; c &= 0x07; min = 0x10000;
    } else {
      r += u'\uFFFD';
      ++i;
      continue;
    }
    if (i + len > n) {
      r += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      r += u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
    i += len;
  }
  return r;
}

std::string Cp932ToUtf8(std::string_view s) { return Utf16ToUtf8(Cp932ToUtf16(s)); }

bool Utf8ToCp932(std::string_view s, std::string& out) { return Utf16ToCp932(Utf8ToUtf16(s), out); }

}  // namespace sys

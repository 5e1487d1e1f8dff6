// Number to text and the machine's small printf, independent of the C locale: "%d" and glibc's
// "%g" (six significant digits, exponent with at least two digits).
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "squirrel/sq_vm.h"

static void copy_ascii(SQChar* dst, const char* src) {
  while ((*dst++ = (SQChar)(unsigned char)*src++)) {
  }
}

void sq_formatinteger(SQChar* buf, SQInteger n) {
  char tmp[16];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp) - 1, n);
  *r.ptr = 0;
  copy_ascii(buf, tmp);
}

static std::string format_g(double f, int precision) {
  if (precision <= 0) precision = 1;
  if (std::isnan(f)) return std::signbit(f) ? "-nan" : "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  if (f == 0.0) return std::signbit(f) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::scientific, precision - 1);
  std::string sci(buf, r.ptr);
  size_t epos = sci.find('e');
  int exp10 = std::stoi(sci.substr(epos + 1));
  auto strip = [](std::string s) {
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (exp10 < -4 || exp10 >= precision) {
    std::string mant = strip(sci.substr(0, epos));
    char e[16];
    snprintf(e, sizeof(e), "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    return mant + e;
  }
  r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::fixed, precision - 1 - exp10);
  return strip(std::string(buf, r.ptr));
}

void sq_formatfloat_g(SQChar* buf, double f, int precision) {
  std::string s = format_g(f, precision);
  copy_ascii(buf, s.c_str());
}

std::u16string sq_vformat(const SQChar* fmt, va_list args) {
  std::u16string out;
  for (const SQChar* p = fmt; *p; p++) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    p++;
    if (*p == u'%') {
      out += u'%';
      continue;
    }
    bool zero = false;
    int width = 0, prec = -1;
    if (*p == u'0') {
      zero = true;
      p++;
    }
    while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    if (*p == u'.') {
      p++;
      prec = 0;
      while (*p >= u'0' && *p <= u'9') prec = prec * 10 + (*p++ - u'0');
    }
    while (*p == u'l' || *p == u'h') p++;
    std::string num;
    switch (*p) {
      case u's': {
        const SQChar* s = va_arg(args, const SQChar*);
        std::u16string t = s ? s : u"(null)";
        if (prec >= 0 && (int)t.size() > prec) t.resize(prec);
        while ((int)t.size() < width) t.insert(t.begin(), u' ');
        out += t;
        continue;
      }
      case u'c':
        out += (SQChar)va_arg(args, int);
        continue;
      case u'd':
      case u'i':
        num = std::to_string(va_arg(args, int));
        break;
      case u'u':
        num = std::to_string(va_arg(args, unsigned));
        break;
      case u'x':
      case u'X': {
        char b[16];
        snprintf(b, sizeof(b), *p == u'x' ? "%x" : "%X", va_arg(args, unsigned));
        num = b;
        break;
      }
      case u'g':
        num = format_g(va_arg(args, double), prec < 0 ? 6 : prec);
        break;
      case u'f': {
        char b[512];
        auto r = std::to_chars(b, b + sizeof(b), va_arg(args, double), std::chars_format::fixed, prec < 0 ? 6 : prec);
        num.assign(b, r.ptr);
        break;
      }
      case u'p': {
        char b[32];
        snprintf(b, sizeof(b), "%08llX", (unsigned long long)(uintptr_t)va_arg(args, void*));
        num = b;
        break;
      }
      default:
        out += u'%';
        if (*p) out += *p;
        if (!*p) p--;
        continue;
    }
    while ((int)num.size() < width) num.insert(num.begin() + ((zero && !num.empty() && num[0] == '-') ? 1 : 0), zero ? '0' : ' ');
    for (char c : num) out += (SQChar)(unsigned char)c;
  }
  return out;
}

std::u16string sq_format(const SQChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string s = sq_vformat(fmt, args);
  va_end(args);
  return s;
}

// The formatter: the wide format is turned into its code page 932 form, formatted there (so
// widths and precisions count bytes) and the result turned back into UTF-16, all or nothing.
#include "framework/tsl_format.h"

#include <charconv>
#include <cstring>

#include "framework/tsl_core.h"
#include "platform/sys/codepage.h"

namespace {

// The formatter's state: its own lock and two scratch arrays of bytes, one for the code page 932
// form of the format and one for the result.
TSL_SPINLOCK g_lock;
TSL_ARRAY g_formatBytes = {1, 128, nullptr, 0, nullptr, 0};
TSL_ARRAY g_resultBytes = {1, 128, nullptr, 0, nullptr, 0};

// The result under construction, refusing to grow past its limit.
class Out {
 public:
  Out(TSL_ARRAY* a, uint64_t limit) : a_(a), limit_(limit) { a_->size = 0; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t size() const { return a_->size; }
  const char* data() const { return static_cast<const char*>(a_->data); }
  uint64_t room() const { return limit_ - a_->size; }

  void put(const char* p, size_t n) {
    if (!ok_ || n == 0) return;
    if (n > room()) {
      ok_ = false;
      return;
    }
    size_t at = a_->size;
    tslArrayResize(a_, at + n);
    std::memcpy(static_cast<char*>(a_->data) + at, p, n);
  }
  void fill(char c, uint64_t n) {
    if (!ok_ || n == 0) return;
    if (n > room()) {
      ok_ = false;
      return;
    }
    size_t at = a_->size;
    tslArrayResize(a_, at + static_cast<size_t>(n));
    std::memset(static_cast<char*>(a_->data) + at, c, static_cast<size_t>(n));
  }

 private:
  TSL_ARRAY* a_;
  uint64_t limit_;
  bool ok_ = true;
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  uint64_t width = 0;
  bool hasPrecision = false;
  uint64_t precision = 0;
  int bits = 32;  // integer width read from the argument
  bool wide = false;  // l or w on c and s
};

// Pads a finished field: prefix (sign, "0x") then zeros or spaces, then the body.
void Emit(Out& out, const Spec& sp, const char* prefix, size_t prefixLen, const char* body,
          size_t bodyLen, bool zeroPad) {
  uint64_t len = prefixLen + bodyLen;
  uint64_t pad = sp.width > len ? sp.width - len : 0;
  if (!sp.left && !zeroPad) out.fill(' ', pad);
  out.put(prefix, prefixLen);
  if (!sp.left && zeroPad) out.fill('0', pad);
  out.put(body, bodyLen);
  if (sp.left) out.fill(' ', pad);
}

bool IntegerBits(const TSL_ARG& a, uint64_t* v) {
  switch (a.kind) {
    case TSL_ARG::kInt: *v = static_cast<uint64_t>(a.i); return true;
    case TSL_ARG::kUInt: *v = a.u; return true;
    case TSL_ARG::kPtr: *v = reinterpret_cast<uintptr_t>(a.p); return true;
    case TSL_ARG::kDouble:
      if (!(a.d > -9.3e18 && a.d < 9.3e18)) return false;
      *v = static_cast<uint64_t>(static_cast<int64_t>(a.d));
      return true;
    default: return false;
  }
}

bool FloatValue(const TSL_ARG& a, double* d) {
  switch (a.kind) {
    case TSL_ARG::kDouble: *d = a.d; return true;
    case TSL_ARG::kInt: *d = static_cast<double>(a.i); return true;
    case TSL_ARG::kUInt: *d = static_cast<double>(a.u); return true;
    default: return false;
  }
}

void FormatInteger(Out& out, const Spec& sp, char conv, uint64_t raw) {
  const bool isSigned = conv == 'd' || conv == 'i';
  uint64_t mag;
  bool neg = false;
  if (sp.bits < 64) raw &= (uint64_t{1} << sp.bits) - 1;
  if (isSigned) {
    int64_t s;
    if (sp.bits < 64 && (raw >> (sp.bits - 1)) & 1)
      s = static_cast<int64_t>(raw | ~((uint64_t{1} << sp.bits) - 1));
    else
      s = static_cast<int64_t>(raw);
    neg = s < 0;
    mag = neg ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  } else {
    mag = raw;
  }
  char digits[72];
  int n = 0;
  const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
  for (uint64_t m = mag; m != 0; m /= base) digits[n++] = set[m % base];
  // Precision: the fewest digits; precision 0 with the value 0 prints no digits.
  uint64_t minDigits = sp.hasPrecision ? sp.precision : 1;
  if (minDigits > out.room()) {
    out.fail();
    return;
  }
  bool octalZero = conv == 'o' && sp.alt && (n == 0 || static_cast<uint64_t>(n) >= minDigits);
  char prefix[3];
  size_t prefixLen = 0;
  if (isSigned) {
    if (neg) prefix[prefixLen++] = '-';
    else if (sp.plus) prefix[prefixLen++] = '+';
    else if (sp.space) prefix[prefixLen++] = ' ';
  } else if (sp.alt && base == 16 && mag != 0) {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = conv;
  }
  uint64_t zeros = minDigits > static_cast<uint64_t>(n) ? minDigits - n : 0;
  if (octalZero && zeros == 0) zeros = 1;
  // Body: leading zeros of the precision, then the digits high first.
  std::string body;
  body.append(static_cast<size_t>(zeros), '0');
  for (int i = n - 1; i >= 0; --i) body.push_back(digits[i]);
  bool zeroPad = sp.zero && !sp.left && !sp.hasPrecision;
  Emit(out, sp, prefix, prefixLen, body.data(), body.size(), zeroPad);
}

void FormatFloat(Out& out, const Spec& sp, char conv, double d) {
  uint64_t prec = sp.hasPrecision ? sp.precision : 6;
  if (prec > out.room() + 1 || prec > (1u << 20)) {  // the digits asked for could never fit
    out.fail();
    return;
  }
  std::chars_format fmt = std::chars_format::general;
  char lc = static_cast<char>(conv | 0x20);
  if (lc == 'f') fmt = std::chars_format::fixed;
  else if (lc == 'e') fmt = std::chars_format::scientific;
  std::string buf(static_cast<size_t>(prec) + 400, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, fmt, static_cast<int>(prec));
  if (r.ec != std::errc()) {
    out.fail();
    return;
  }
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  bool neg = !buf.empty() && buf[0] == '-';
  std::string body = neg ? buf.substr(1) : buf;
  bool finite = body.find_first_of("in") == std::string::npos;
  if (sp.alt && finite && body.find('.') == std::string::npos && lc != 'g') {
    size_t e = body.find('e');
    body.insert(e == std::string::npos ? body.size() : e, ".");
  }
  if (conv == 'F' || conv == 'E' || conv == 'G')
    for (char& c : body) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  char prefix[1];
  size_t prefixLen = 0;
  if (neg) prefix[prefixLen++] = '-';
  else if (sp.plus) prefix[prefixLen++] = '+';
  else if (sp.space) prefix[prefixLen++] = ' ';
  Emit(out, sp, prefix, prefixLen, body.data(), body.size(), sp.zero && !sp.left && finite);
}

// One UTF-16 unit in code page 932; false when it has none.
bool Unit932(char16_t u, char* buf, int* len) {
  bool usedDefault = false;
  int n = sys::WideCharToMultiByte932(&u, 1, buf, 2, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  *len = n;
  return true;
}

void FormatWideString(Out& out, const Spec& sp, const char16_t* s) {
  std::string bytes;
  if (!s) {
    bytes = "(null)";
    if (sp.hasPrecision && sp.precision < bytes.size()) bytes.resize(static_cast<size_t>(sp.precision));
  } else {
    // Nothing past the precision is read, so the text need not be terminated there.
    for (; !(sp.hasPrecision && bytes.size() >= sp.precision) && *s; ++s) {
      char b[2];
      int n = 0;
      if (!Unit932(*s, b, &n)) {
        out.fail();
        return;
      }
      if (sp.hasPrecision && bytes.size() + n > sp.precision) break;
      if (bytes.size() + n > out.room()) {
        out.fail();
        return;
      }
      bytes.append(b, static_cast<size_t>(n));
    }
  }
  Emit(out, sp, "", 0, bytes.data(), bytes.size(), false);
}

void FormatByteString(Out& out, const Spec& sp, const char* s) {
  if (!s) s = "(null)";
  size_t n = sp.hasPrecision ? strnlen(s, static_cast<size_t>(std::min<uint64_t>(sp.precision, SIZE_MAX)))
                             : std::strlen(s);
  if (sp.hasPrecision && n == sp.precision) {
    // Keep a double-byte character whole: drop a lead byte whose trail was cut off. Nothing past
    // the precision is read, so the text need not be terminated there.
    size_t i = 0, keep = 0;
    while (i < n) {
      size_t step = sys::IsLeadByte932(static_cast<unsigned char>(s[i])) ? 2 : 1;
      if (i + step > n) break;
      i += step;
      keep = i;
    }
    n = keep;
  }
  Emit(out, sp, "", 0, s, n, false);
}

bool ReadNumber(const char*& p, uint64_t* v) {
  uint64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > (uint64_t{1} << 40)) return false;
    ++p;
  }
  *v = n;
  return true;
}

// Formats the code page 932 format into out; false on a bad format or argument.
void Format(Out& out, const char* f, TSL_ARGLIST args) {
  size_t next = 0;
  auto take = [&](const TSL_ARG** a) {
    if (next >= args.count) return false;
    *a = &args.args[next++];
    return true;
  };
  while (*f && out.ok()) {
    if (*f != '%') {
      const char* start = f;
      while (*f && *f != '%') {
        if (sys::IsLeadByte932(static_cast<unsigned char>(*f)) && f[1]) ++f;
        ++f;
      }
      out.put(start, static_cast<size_t>(f - start));
      continue;
    }
    ++f;
    if (*f == '%') {
      out.put("%", 1);
      ++f;
      continue;
    }
    Spec sp;
    for (;; ++f) {
      if (*f == '-') sp.left = true;
      else if (*f == '+') sp.plus = true;
      else if (*f == ' ') sp.space = true;
      else if (*f == '#') sp.alt = true;
      else if (*f == '0') sp.zero = true;
      else break;
    }
    const TSL_ARG* a = nullptr;
    if (*f == '*') {
      ++f;
      uint64_t v;
      if (!take(&a) || !IntegerBits(*a, &v)) return out.fail();
      int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v));
      if (w < 0) {
        sp.left = true;
        sp.width = static_cast<uint64_t>(-static_cast<int64_t>(w));
      } else {
        sp.width = static_cast<uint64_t>(w);
      }
    } else if (!ReadNumber(f, &sp.width)) {
      return out.fail();
    }
    if (*f == '.') {
      ++f;
      sp.hasPrecision = true;
      if (*f == '*') {
        ++f;
        uint64_t v;
        if (!take(&a) || !IntegerBits(*a, &v)) return out.fail();
        int32_t pr = static_cast<int32_t>(static_cast<uint32_t>(v));
        if (pr < 0) sp.hasPrecision = false;
        else sp.precision = static_cast<uint64_t>(pr);
      } else if (!ReadNumber(f, &sp.precision)) {
        return out.fail();
      }
    }
    if (sp.width > out.room()) return out.fail();
    // Length modifiers: l is 32 bits as on the machine the callers were written for.
    if (f[0] == 'h' && f[1] == 'h') { sp.bits = 8; f += 2; }
    else if (f[0] == 'h') { sp.bits = 16; f += 1; }
    else if (f[0] == 'l' && f[1] == 'l') { sp.bits = 64; f += 2; }
    else if (f[0] == 'l') { sp.wide = true; f += 1; }
    else if (f[0] == 'w') { sp.wide = true; f += 1; }
    else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { sp.bits = 64; f += 3; }
    else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') { f += 3; }
    else if (f[0] == 'j' || f[0] == 'z' || f[0] == 't') { sp.bits = 64; f += 1; }
    else if (f[0] == 'L') { f += 1; }
    char conv = *f;
    if (conv == 0) return out.fail();
    ++f;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
        uint64_t v;
        if (!take(&a) || !IntegerBits(*a, &v)) return out.fail();
        FormatInteger(out, sp, conv, v);
        break;
      }
      case 'p': {
        uint64_t v;
        if (!take(&a) || !IntegerBits(*a, &v)) return out.fail();
        char hex[16];
        for (int i = 15; i >= 0; --i, v >>= 4) hex[i] = "0123456789ABCDEF"[v & 15];
        Emit(out, sp, "", 0, hex, 16, false);
        break;
      }
      case 'c': case 'C': {
        uint64_t v;
        if (!take(&a) || !IntegerBits(*a, &v)) return out.fail();
        char b[2];
        int n = 1;
        if (sp.wide || conv == 'C') {
          char16_t u = static_cast<char16_t>(v);
          if (u == 0) n = 0;
          else if (!Unit932(u, b, &n)) return out.fail();
        } else {
          b[0] = static_cast<char>(v);
          if (b[0] == 0) n = 0;
        }
        Emit(out, sp, "", 0, b, static_cast<size_t>(n), false);
        break;
      }
      case 's': case 'S': {
        if (!take(&a)) return out.fail();
        bool wide = sp.wide || conv == 'S';
        if (a->kind == TSL_ARG::kWStr || (a->kind == TSL_ARG::kPtr && a->p == nullptr && wide))
          FormatWideString(out, sp, a->ws);
        else if (a->kind == TSL_ARG::kStr || (a->kind == TSL_ARG::kPtr && a->p == nullptr))
          FormatByteString(out, sp, a->s);
        else
          return out.fail();
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double d;
        if (!take(&a) || !FloatValue(*a, &d)) return out.fail();
        FormatFloat(out, sp, conv, d);
        break;
      }
      default:
        return out.fail();  // unknown conversions, and "%n", which writes through a pointer
    }
  }
}

}  // namespace

void tslStrVPrintf(char16_t* dst, uint32_t capacity, const char16_t* format, TSL_ARGLIST args) {
  if (capacity == 0 || dst == nullptr) return;
  TslSpinGuard guard(&g_lock);
  dst[0] = 0;
  if (!format) return;
  // The format's code page 932 form.
  size_t flen = 0;
  while (format[flen]) ++flen;
  bool usedDefault = false;
  int need = sys::WideCharToMultiByte932(format, static_cast<int>(flen), nullptr, 0, &usedDefault);
  if (usedDefault || (need <= 0 && flen > 0)) return;
  tslArrayResize(&g_formatBytes, static_cast<size_t>(need) + 1);
  char* fbytes = static_cast<char*>(g_formatBytes.data);
  if (flen > 0 &&
      sys::WideCharToMultiByte932(format, static_cast<int>(flen), fbytes, need, &usedDefault) != need)
    return;
  if (usedDefault) return;
  fbytes[need] = 0;
  // The result may take 3 * capacity - 2 bytes with its terminator.
  const uint64_t limit = uint64_t{3} * capacity - 3;
  Out out(&g_resultBytes, limit);
  Format(out, fbytes, args);
  if (!out.ok()) return;
  if (out.size() == 0) return;
  int units = sys::MultiByteToWideChar932(out.data(), static_cast<int>(out.size()), nullptr, 0);
  if (units <= 0 || static_cast<uint64_t>(units) + 1 > capacity) return;
  sys::MultiByteToWideChar932(out.data(), static_cast<int>(out.size()), dst, units);
  dst[units] = 0;
}

void _tslStrInit() {
  tslArrayInit(&g_formatBytes, 1, 128, nullptr);
  tslArrayInit(&g_resultBytes, 1, 128, nullptr);
}

void _tslStrTerm() {
  TslSpinGuard guard(&g_lock);
  tslArrayFree(&g_formatBytes);
  tslArrayFree(&g_resultBytes);
  tslArrayInit(&g_formatBytes, 1, 128, nullptr);
  tslArrayInit(&g_resultBytes, 1, 128, nullptr);
}

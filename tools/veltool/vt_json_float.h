// Floats in the tools' JSON documents: a finite float is the number of its exact value (a double
// that reads back to the same bits); NaN and the infinities are "0x" and the eight hex digits of
// their bits, so that a dump builds back to the same bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

inline nlohmann::ordered_json VtJsonFloat(float f) {
  if (std::isfinite(f)) return double(f);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", bits);
  return buf;
}

// The float a value stands for; throws Error("PATH: what is wrong") for anything else, a number
// beyond a float's range included.
template <class Error>
float VtJsonToFloat(const nlohmann::ordered_json& j, const std::string& path) {
  if (j.is_number()) {
    double d = j.get<double>();
    if (!(std::fabs(d) <= 3.4028234663852886e38)) throw Error(path + ": beyond the range of a 32-bit float");
    return float(d);
  }
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (s.size() == 10 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      char* end = nullptr;
      unsigned long bits = std::strtoul(s.c_str() + 2, &end, 16);
      if (end == s.c_str() + 10) {
        uint32_t b = uint32_t(bits);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
      }
    }
  }
  throw Error(path + ": expected a number or \"0x\" and eight hex digits");
}

// The property-file reader of the sound-effect manager: SE count, defaults, SE lines and paths.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dstring.h"
#include "base/ltxt.h"
#include "platform/sys/codepage.h"
#include "sound/lse_manager.h"
#include "sound/sound_pack.h"

using zutl::DStrCopyN;
using zutl::DstrCompareNoCase;

namespace {

uint32_t g_pack = 0;

constexpr uint32_t kPairText = 1024;  // names and values are cut to 1023 bytes

bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

bool StartsNoCase(const char* s, uint32_t n, const char* word) {
  uint32_t w = uint32_t(std::strlen(word));
  if (n < w) return false;
  for (uint32_t i = 0; i < w; ++i) {
    char a = s[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// atoi of the text at p: an optional sign and decimal digits, saturated to 32 bits.
int64_t ParseInt(const char* p, int64_t limit) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > limit) v = limit;
  }
  return negative ? -v : v;
}

int32_t Atoi32(const char* p) {
  int64_t v = ParseInt(p, int64_t(1) << 31);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

uint32_t ParseFlags(const char* value) {
  uint32_t flags = 0;
  const char* cur = value;
  char word[kPairText];
  while (*cur != 0) {
    const char* before = cur;
    ltxtGetToken(cur, word, sizeof word);
    if (cur == before) break;
    if (DstrCompareNoCase(word, "3d") == 0) flags |= LSeManager::kFlag3D;
    else if (DstrCompareNoCase(word, "voice") == 0) flags |= LSeManager::kFlagVoice;
    else if (DstrCompareNoCase(word, "slave") == 0) flags |= LSeManager::kFlagSlave;
    else if (DstrCompareNoCase(word, "stop") == 0) flags |= LSeManager::kFlagStop;
  }
  return flags;
}

// Reads the name=value pairs that follow on the cursor's line into the settings.
void ReadPairs(const char*& cursor, uint32_t* count, uint32_t* flags, int32_t* priority, char* name) {
  bool eol = false;
  while (!eol) {
    const char* before = cursor;
    const char* ns = nullptr;
    const char* vs = nullptr;
    uint32_t nl = 0, vl = 0;
    ltxtParseNameValue(cursor, &ns, &nl, &vs, &vl, &eol);
    if (ns != nullptr && nl != 0 && vs != nullptr) {
      char key[kPairText], raw[kPairText], value[kPairText];
      uint32_t kn = nl < kPairText - 1 ? nl : kPairText - 1;
      std::memcpy(key, ns, kn);
      key[kn] = 0;
      uint32_t rn = vl < kPairText - 1 ? vl : kPairText - 1;
      std::memcpy(raw, vs, rn);
      raw[rn] = 0;
      ltxtUnquote(value, sizeof value, raw);
      if (DstrCompareNoCase(key, "count") == 0) {
        int32_t c = Atoi32(value);
        if (c >= 0) *count = uint32_t(c);
      } else if (DstrCompareNoCase(key, "flags") == 0) {
        *flags = ParseFlags(value);
      } else if (DstrCompareNoCase(key, "priority") == 0) {
        *priority = Atoi32(value);
      } else if (name != nullptr && DstrCompareNoCase(key, "name") == 0) {
        DStrCopyN(name, value, 264);
      }
    }
    if (!eol && cursor == before) break;
  }
}

uint32_t DropWithout3D(uint32_t flags) {
  if ((flags & LSeManager::kFlag3D) == 0) flags &= ~(LSeManager::kFlagVoice | LSeManager::kFlagSlave);
  return flags;
}

// Splits a path at "/" and "\" (double-byte aware) into its components, folding "." and "..".
void Fold(const char* path, std::vector<std::string>& parts, bool lastIsName) {
  std::string piece;
  std::vector<std::string> raw;
  for (const char* p = path; *p != 0;) {
    auto c = static_cast<unsigned char>(*p);
    if (sys::IsLeadByte932(c) && p[1] != 0) {
      piece.append(p, 2);
      p += 2;
      continue;
    }
    if (c == '/' || c == '\\') {
      raw.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(char(c));
    }
    ++p;
  }
  if (lastIsName) raw.push_back(piece);
  for (const std::string& s : raw) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(s);
  }
}

}  // namespace

void sndSetPack(uint32_t pack) { g_pack = pack; }
uint32_t sndGetPack() { return g_pack; }

uint32_t LSePropCountSes(const char* text, uint32_t length, LSePropDefaults* defaults) {
  // A file cannot describe more SEs than it has bytes; the bound keeps a number such as
  // "@se4000000000" from sizing the SE array.
  const int64_t cap = length;
  int64_t count = 0;
  const char* cur = text;
  char token[8];
  while (*cur != 0) {
    ltxtSkipBlank(cur);
    if (IsLineEnd(*cur)) {
      if (*cur == 0) break;
      ltxtSkipLine(cur);
      continue;
    }
    const char* start = ltxtGetToken(cur, token, sizeof token);
    uint32_t n = uint32_t(cur - start);
    if (StartsNoCase(start, n, "@se")) {
      int64_t v = ParseInt(start + 3, int64_t(1) << 40);
      if (v >= 0 && v + 1 > count) count = v + 1;
    } else if (n == 5 && StartsNoCase(start, n, "@prop")) {
      ReadPairs(cur, &defaults->count, &defaults->flags, &defaults->priority, nullptr);
    }
  }
  defaults->flags = DropWithout3D(defaults->flags);
  return uint32_t(count < cap ? count : cap);
}

void LSePropIndexLines(const char* text, uint32_t count, const char** lines) {
  for (uint32_t i = 0; i < count; ++i) lines[i] = nullptr;
  const char* cur = text;
  char token[8];
  while (*cur != 0) {
    const char* start = ltxtGetToken(cur, token, sizeof token);
    uint32_t n = uint32_t(cur - start);
    if (n >= 4 && n <= 13 && StartsNoCase(start, n, "@se") && !(start[3] == '0' && n > 4)) {
      uint64_t v = 0;
      bool digits = true;
      for (uint32_t i = 3; i < n; ++i) {
        if (start[i] < '0' || start[i] > '9') {
          digits = false;
          break;
        }
        v = v * 10 + uint64_t(start[i] - '0');
      }
      if (digits && v < count && lines[v] == nullptr) lines[v] = cur;
    }
    ltxtSkipLine(cur);
  }
}

void LSePropReadSe(const char* text, const LSePropDefaults& defaults, const char* const* lines, uint32_t n,
                   LSePropSe* out) {
  (void)text;
  out->count = defaults.count;
  out->flags = defaults.flags;
  out->priority = defaults.priority;
  std::memset(out->name, 0, sizeof out->name);
  if (lines[n] != nullptr) {
    const char* cur = lines[n];
    ReadPairs(cur, &out->count, &out->flags, &out->priority, out->name);
  }
  out->flags = DropWithout3D(out->flags);
}

void LSePropSoundPath(const char* groupPath, const char* name, char* out) {
  std::vector<std::string> parts;
  std::string file = std::string(name) + ".wav";
  if (name[0] != '/' && name[0] != '\\') Fold(groupPath, parts, false);
  Fold(file.c_str(), parts, true);
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += "/";
    joined += parts[i];
  }
  DStrCopyN(out, joined.c_str(), 264);
}

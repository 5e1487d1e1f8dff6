// Ini reading and writing over whole-file rewrites.
#include "platform/sys/profile.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/sys/codepage.h"

namespace sys {

namespace {

std::vector<std::u16string> ReadLines(const std::string& path) {
  std::vector<std::u16string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
      static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF)
    s.erase(0, 3);
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(Utf8ToUtf16(line));
    start = end + 1;
  }
  return lines;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

// A section header's name, or false when the line is not one.
bool SectionName(std::u16string_view line, std::u16string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != u'[') return false;
  size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyValue(std::u16string_view line, std::u16string_view* key, std::u16string_view* value) {
  size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

// Finds the value of section/key; false when missing.
bool Lookup(const std::vector<std::u16string>& lines, std::u16string_view section,
            std::u16string_view key, std::u16string* value) {
  bool in = false;
  for (const std::u16string& l : lines) {
    std::u16string_view name;
    if (SectionName(l, &name)) {
      in = SameNoCase(name, section);
      continue;
    }
    std::u16string_view k, v;
    if (in && KeyValue(l, &k, &v) && SameNoCase(k, key)) {
      if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      *value = std::u16string(v);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                 char16_t* out, uint32_t capacity, const std::string& path) {
  if (!out || capacity == 0) return 0;
  std::u16string v;
  if (!section || !key || !Lookup(ReadLines(path), section, key, &v)) v = def ? def : u"";
  if (v.size() > capacity - 1) v.resize(capacity - 1);
  v.copy(out, v.size());
  out[v.size()] = 0;
  return static_cast<uint32_t>(v.size());
}

int32_t GetPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t def,
                             const std::string& path) {
  std::u16string v;
  if (!section || !key || !Lookup(ReadLines(path), section, key, &v)) return def;
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) neg = v[i++] == u'-';
  uint32_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - u'0');
  return static_cast<int32_t>(neg ? 0u - n : n);
}

bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const std::string& path) {
  if (!section) return false;
  std::vector<std::u16string> lines = ReadLines(path);
  // Locate the section: its header line and the line after its last member.
  size_t header = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view name;
    if (SectionName(lines[i], &name)) {
      if (header != lines.size()) {
        end = i;
        break;
      }
      if (SameNoCase(name, section)) header = i;
    }
  }
  if (header == lines.size()) {
    if (!key || !value) return true;  // nothing to remove
    if (!lines.empty() && !lines.back().empty()) lines.push_back(u"");
    lines.push_back(u"[" + std::u16string(section) + u"]");
    lines.push_back(std::u16string(key) + u"=" + value);
  } else if (!key) {
    lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
  } else {
    size_t found = end;
    for (size_t i = header + 1; i < end; ++i) {
      std::u16string_view k, v;
      if (KeyValue(lines[i], &k, &v) && SameNoCase(k, key)) {
        found = i;
        break;
      }
    }
    if (found != end) {
      if (value) lines[found] = std::u16string(key) + u"=" + value;
      else lines.erase(lines.begin() + static_cast<long>(found));
    } else if (value) {
      // After the section's last non-empty line.
      size_t at = end;
      while (at > header + 1 && lines[at - 1].empty()) --at;
      lines.insert(lines.begin() + static_cast<long>(at), std::u16string(key) + u"=" + value);
    }
  }
  std::string text;
  for (const std::u16string& l : lines) text += Utf16ToUtf8(l) + "\r\n";
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return false;
    o.write(text.data(), static_cast<std::streamsize>(text.size()));
    o.flush();
    if (!o) {
      o.close();
      unlink(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sys

// The process's registry of window class names and message names.
#include "platform/ui/winclass.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ui {

namespace {

std::string Fold(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

struct Registry {
  std::mutex m;
  std::set<std::string> classes;
  std::map<std::string, uint32_t> messages;
};

Registry& Reg() {
  static Registry* r = new Registry;  // lives to the end of the process
  return *r;
}

}  // namespace

bool RegisterClassA(const char* name, uint32_t* error) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> hold(r.m);
  if (!r.classes.insert(Fold(name)).second) {
    if (error) *error = kErrorClassAlreadyExists;
    return false;
  }
  if (error) *error = 0;
  return true;
}

bool IsClassRegistered(const char* name) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> hold(r.m);
  return r.classes.count(Fold(name)) != 0;
}

uint32_t RegisterWindowMessageA(const char* name) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> hold(r.m);
  auto it = r.messages.find(Fold(name));
  if (it != r.messages.end()) return it->second;
  uint32_t n = 0xC000u + uint32_t(r.messages.size());
  r.messages.emplace(Fold(name), n);
  return n;
}

}  // namespace ui

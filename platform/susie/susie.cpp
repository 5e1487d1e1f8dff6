// Plug-in modules over the dynamic loader.
#include "platform/susie/susie.h"

#include <dlfcn.h>

namespace susie {

struct Module {
  void* handle;
};

Module* LoadModule(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  return new Module{h};
}

void* GetProcAddress(Module* module, const char* name) {
  return module != nullptr ? dlsym(module->handle, name) : nullptr;
}

void FreeModule(Module* module) {
  if (module == nullptr) return;
  dlclose(module->handle);
  delete module;
}

}  // namespace susie

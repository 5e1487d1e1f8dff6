#include "app/system/se_group_load.h"

#include <cstring>

#include "app/system/texture_load.h"
#include "base/lfm.h"
#include "framework/tsl_path.h"

LSeManager::_GROUPINFO* loadSeGroup(LSeManager* manager, const char16_t* name, const char16_t* directory) {
  if (!manager) return nullptr;
  char16_t path[128];
  tslPathResolve(directory, path, 128, name ? name : u"");
  char bytes[128];
  textureNameOf(path, bytes);
  char file[136];
  std::memcpy(file, bytes, std::strlen(bytes) + 1);
  std::strcat(file, ".prp");
  if (!lfmIsPackDataExist(0, file)) return nullptr;
  return manager->LoadGroup(bytes, 1);
}

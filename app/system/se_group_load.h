// Sound-effect groups by name: a group of a directory is its property file ("prp") in the
// unnamed pack.
#pragma once

#include "sound/lse_manager.h"

// Null without a manager or when the pack holds no "<directory><name>.prp"; else the manager's
// group of that path (effects, type 1). The name is resolved against the directory in at most 128
// characters.
LSeManager::_GROUPINFO* loadSeGroup(LSeManager* manager, const char16_t* name, const char16_t* directory);

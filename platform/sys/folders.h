// The per-user folders and the executable's own file name.
//
// The local application data folder is $XDG_DATA_HOME (else ~/.local/share), the roaming one is
// $XDG_CONFIG_HOME (else ~/.config), the temporary folder $TMPDIR (else /tmp). Paths are UTF-8,
// without a trailing slash.
#pragma once

#include <string>

namespace sys {

std::string TempFolder();
// With create set, a missing folder is made (with its parents), as a folder query that asks for
// creation does.
std::string LocalAppDataFolder(bool create);
std::string RoamingAppDataFolder(bool create);
// The executable's full file name, or empty when the system does not say.
std::string ExecutablePath();

// Creates the directory and every missing parent; true when it exists afterwards.
bool MakeDirs(const std::string& path);

}  // namespace sys

// File names: taking them apart, putting them together, resolving one against a directory.
//
// Names are code page 932 byte strings of at most 263 characters with '/' or '\' separators.
// A '\' that is the trail byte of a double-byte character is never a separator and a '.' inside one
// never starts an extension. Results are written with '/'. Output buffers hold 264 bytes; every
// output is cut to fit. Nothing here fails.
#pragma once

#include "base/dstring.h"

namespace zutl {

constexpr uint32_t kPathSize = 264;

// Each output is optional. The directory keeps its separators as '/' and ends with one (or is
// empty); the extension comes without its '.'.
void DPathSplit(const DStrRef& path, char* directory, char* name, char* extension);
// As DPathSplit without the extension, with a drive ("C:") taken out of the directory.
void DPathSplitDrive(const DStrRef& path, char* drive, char* directory, char* name);
void DPathMake(const DStrRef& directory, char* out, const DStrRef& name, const DStrRef& extension);
// Puts the prefix in front of the text in buffer (264 bytes); a null prefix changes nothing.
void DPathPrepend(const DStrRef& prefix, char* buffer);
// Resolves path against the base directory.
DString DPathCombine(const DStrRef& path, const DStrRef& base);
void DPathToSlash(char* buffer);
// True when the path names an existing regular file (found case-insensitively).
bool DPathIsFile(const DStrRef& path);

}  // namespace zutl

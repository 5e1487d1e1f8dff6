// Pictures read by the image import plug-ins.
#include "image/dimg_file.h"

// FIXME: the plug-in layer (loading the plug-ins from the executable's folder and calling their
// entry points) is not built yet, so no plug-in ever takes a file.
bool _DimgLoadSusie(zutl::DImage&, zutl::DFile&) { return false; }

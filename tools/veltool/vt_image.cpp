// veltool image: converts any picture the game can load into a bitmap, and describes one.
#include <cstdio>

#include "image/dimg_file.h"
#include "image/dimg_pixel.h"
#include "tools/veltool/veltool.h"

namespace {

const char* const kFormatNames[] = {"RGBA32",   "RGB24",    "BGRA32", "BGR24",
                                    "A1R5G5B5", "A4R4G4B4", "R5G6B5", "YCbCr24"};

bool LoadPicture(const char* what, const char* path, zutl::DImage& image, int& status) {
  DimgInitYCbCrTables();
  zutl::DFile in;
  if (!VtOpen(in, path, "rb")) {
    status = VtFail("%s: cannot open '%s' for reading", what, path);
    return false;
  }
  if (!DimgLoad(in, image)) {
    status = VtFail("%s: '%s' is not a picture that can be loaded", what, path);
    return false;
  }
  return true;
}

int Convert(int argc, char** argv) {
  if (argc != 2) return VtFail("image convert: expected IN OUT.bmp (see veltool image convert --help)");
  zutl::DImage image;
  int status = 0;
  if (!LoadPicture("image convert", argv[0], image, status)) return status;
  zutl::DFile out;
  if (!VtOpen(out, argv[1], "w+b")) return VtFail("image convert: cannot create '%s'", argv[1]);
  if (!DimgWriteBitmap(out, image) || !out.Flush() || !out.Close())
    return VtFail("image convert: cannot write '%s'", argv[1]);
  return 0;
}

int Info(int argc, char** argv) {
  if (argc != 1) return VtFail("image info: expected IN (see veltool image info --help)");
  zutl::DImage image;
  int status = 0;
  if (!LoadPicture("image info", argv[0], image, status)) return status;
  std::printf("%s %ux%u\n", kFormatNames[image.GetFormat()], image.GetWidth(), image.GetHeight());
  return 0;
}

const VtRegister kConvert({"image", "convert", "IN OUT.bmp",
                           "Loads IN as the game loads pictures (bitmap, PNG, the PNG containers, JPEG)\n"
                           "and writes it to OUT.bmp as a 24-bit bottom-up bitmap.",
                           &Convert});
const VtRegister kInfo({"image", "info", "IN",
                        "Loads IN as the game does and prints the format it loads as, then the\n"
                        "width and height: for example \"RGB24 640x480\".",
                        &Info});

}  // namespace

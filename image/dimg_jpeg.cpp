// The JPEG reader: decompression through libjpeg with a source manager of its own over the file,
// decoding straight into the image's rows as RGB24.
//
// A file that ends early gets an end-of-image marker in place of its missing rest, so a picture
// cut short after its header still decodes to its last row; an empty file is an error. libjpeg's
// errors end the read through DExceptFile, thrown out of its frames; its warnings are dropped.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "image/dimg_file.h"

using zutl::DFile;
using zutl::DImage;

namespace {

constexpr size_t kJpegBlock = 4096;

struct DimgJpegSource {
  jpeg_source_mgr pub;  // first, so libjpeg's pointer to it is a pointer to the whole
  DFile* file;
  zutl::rcptr<uint8_t> buffer;
  bool startOfFile;
};

[[noreturn]] void _DimgJpegErrorExit(j_common_ptr) { throw zutl::DExceptFile(); }
void _DimgJpegOutputMessage(j_common_ptr) {}

void _DimgJpegInitSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<DimgJpegSource*>(cinfo->src);
  src->startOfFile = true;
  src->file->Seek(0, DFile::kSeekBegin);
}

boolean _DimgJpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<DimgJpegSource*>(cinfo->src);
  uint8_t* buf = src->buffer.Get();
  int32_t n = src->file->Read(uint32_t(kJpegBlock), buf);
  if (n <= 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    buf[0] = 0xFF;
    buf[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = buf;
  src->pub.bytes_in_buffer = size_t(n);
  src->startOfFile = false;
  return TRUE;
}

void _DimgJpegSkipInputData(j_decompress_ptr cinfo, long n) {
  auto* src = reinterpret_cast<DimgJpegSource*>(cinfo->src);
  if (n <= 0) return;
  if (size_t(n) > src->pub.bytes_in_buffer) {
    const long ahead = n - long(src->pub.bytes_in_buffer);
    if (ahead > INT32_MAX || !src->file->Seek(int32_t(ahead), DFile::kSeekCurrent))
      throw zutl::DExceptFile();
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
  } else {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= size_t(n);
  }
}

void _DimgJpegTermSource(j_decompress_ptr) {}

// The decompressor and the lock live as long as one read, however it ends.
struct JpegReader {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  bool made = false;
  DImage* locked = nullptr;
  ~JpegReader() {
    if (made) jpeg_destroy_decompress(&cinfo);
    if (locked != nullptr) locked->Unlock();
  }
};

}  // namespace

bool _DimgLoadJpeg(DImage& image, DFile& file) {
  JpegReader r;
  DimgJpegSource source{};
  try {
    r.cinfo.err = jpeg_std_error(&r.err);
    r.err.error_exit = _DimgJpegErrorExit;
    r.err.output_message = _DimgJpegOutputMessage;
    jpeg_create_decompress(&r.cinfo);
    r.made = true;
    source.file = &file;
    source.buffer.NewBytes(uint32_t(kJpegBlock));
    source.pub.init_source = _DimgJpegInitSource;
    source.pub.fill_input_buffer = _DimgJpegFillInputBuffer;
    source.pub.skip_input_data = _DimgJpegSkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = _DimgJpegTermSource;
    r.cinfo.src = &source.pub;

    jpeg_read_header(&r.cinfo, TRUE);
    r.cinfo.out_color_space = JCS_RGB;
    r.cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&r.cinfo);
    if (!image.Create(r.cinfo.output_width, r.cinfo.output_height, 0, RGB24)) return false;
    image.GetTopRow();
    r.locked = &image;
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
      JSAMPROW row = image.GetPixelAddress(0, r.cinfo.output_scanline);
      jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
  } catch (const zutl::DExceptFile&) {
    return false;
  }
  return true;
}

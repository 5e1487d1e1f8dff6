// veltool audio decode: any audio file the game can play, as 16-bit PCM WAVE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound/dwave.h"
#include "tools/veltool/veltool.h"

namespace {

void Put16(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The 44-byte header of a PCM WAVE file of data bytes.
void WaveHeader(unsigned char h[44], const WAVEFORMATEX& f, uint32_t data) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data + (data & 1));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, f.nChannels);
  Put32(h + 24, f.nSamplesPerSec);
  Put32(h + 28, f.nSamplesPerSec * f.nChannels * 2);
  Put16(h + 32, f.nChannels * 2);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
}

int Decode(int argc, char** argv) {
  if (argc != 2) return VtFail("audio decode: expected IN OUT.wav (see veltool audio decode --help)");
  zutl::DFile in;
  if (!VtOpen(in, argv[0], "rb")) return VtFail("audio decode: cannot open '%s': %s", argv[0], std::strerror(errno));
  zutl::DWave wave;
  if (!wave.Open(in)) return VtFail("audio decode: '%s' is not an audio file the game can play", argv[0]);
  const WAVEFORMATEX& f = wave.GetFormat();
  if (f.wFormatTag != 1 || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nChannels == 0 ||
      f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
    return VtFail("audio decode: '%s' decodes to %u-bit %u-channel PCM, which is not written", argv[0],
                  unsigned(f.wBitsPerSample), unsigned(f.nChannels));
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return VtFail("audio decode: cannot create '%s': %s", argv[1], std::strerror(errno));
  unsigned char header[44];
  WaveHeader(header, f, 0);
  bool ok = std::fwrite(header, 1, 44, out) == 44;
  wave.Rewind();
  ok = wave.BeginDecode() && ok;
  std::vector<unsigned char> buf(1 << 16), wide;
  uint64_t written = 0;
  bool failed = false;
  while (ok) {
    int32_t n = wave.Read(buf.data(), int32_t(buf.size()));
    if (n < 0) failed = true;
    if (n <= 0) break;
    const unsigned char* data = buf.data();
    size_t bytes = size_t(n);
    if (f.wBitsPerSample == 8) {  // widened as the mixer hears it
      wide.resize(bytes * 2);
      for (size_t i = 0; i < bytes; ++i) {
        int16_t s = int16_t((int(buf[i]) - 128) * 256);
        std::memcpy(&wide[2 * i], &s, 2);
      }
      data = wide.data();
      bytes *= 2;
    }
    if (written + bytes > 0xFFFFFFF0u) {
      failed = true;
      break;
    }
    ok = std::fwrite(data, 1, bytes, out) == bytes;
    written += bytes;
  }
  wave.EndDecode();
  if (ok && (written & 1)) ok = std::fputc(0, out) != EOF;
  WaveHeader(header, f, uint32_t(written));
  ok = ok && std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, out) == 44;
  if (std::fclose(out) != 0) ok = false;
  if (!ok) return VtFail("audio decode: cannot write '%s'", argv[1]);
  if (failed) return VtFail("audio decode: reading '%s' failed after %llu bytes", argv[0], (unsigned long long)written);
  return 0;
}

const VtRegister kDecode({"audio", "decode", "IN OUT.wav",
                          "Decodes IN (RIFF WAVE with PCM, IMA ADPCM, MS ADPCM, mu-law or A-law data, the\n"
                          "first audio stream of an AVI, MPEG audio, or Ogg Vorbis: the content decides)\n"
                          "and writes it to OUT.wav as 16-bit PCM WAVE at its own rate and channels.",
                          &Decode});

}  // namespace

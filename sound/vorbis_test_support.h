// Ogg Vorbis streams made with the encoder, for the tests of the decoder front end.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorbistest {

// A stream of a sweep on each channel, frames long.
inline std::vector<uint8_t> Encode(int channels, long rate, long frames) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 20261218);
  ogg_page og;
  ogg_packet op, comments, codes;
  auto page = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  vorbis_analysis_headerout(&vd, &vc, &op, &comments, &codes);
  ogg_stream_packetin(&os, &op);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codes);
  while (ogg_stream_flush(&os, &og)) page();
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) page();
      }
    }
  };
  for (long at = 0; at < frames;) {
    long n = std::min<long>(1024, frames - at);
    float** buf = vorbis_analysis_buffer(&vd, int(n));
    for (long i = 0; i < n; ++i) {
      double t = double(at + i) / rate;
      for (int c = 0; c < channels; ++c)
        buf[c][i] = float(0.4 * std::sin(2 * M_PI * (200.0 + 300.0 * c) * t * (1.0 + t)));
    }
    vorbis_analysis_wrote(&vd, int(n));
    drain();
    at += n;
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) page();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace vorbistest

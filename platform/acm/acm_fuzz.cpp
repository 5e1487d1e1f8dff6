// Corrupt formats and coded data: nothing crashes or overruns, and a conversion of a whole source
// with the end flag delivers exactly the size answered for it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/acm/acm.h"

namespace {

using namespace acm;

std::vector<uint8_t> Seed(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits,
                          std::vector<uint16_t> extra) {
  WAVEFORMATEX f{tag, channels, 22050, 0, blockAlign, bits, static_cast<uint16_t>(extra.size() * 2)};
  std::vector<uint8_t> b(18 + extra.size() * 2);
  std::memcpy(b.data(), &f, 18);
  if (!extra.empty()) std::memcpy(b.data() + 18, extra.data(), extra.size() * 2);
  return b;
}

TEST(AcmFuzz, MutatedFormatsAndDataStayInBounds) {
  const std::vector<std::vector<uint8_t>> seeds = {
      Seed(0x11, 1, 256, 4, {505}),
      Seed(0x11, 2, 512, 4, {505}),
      Seed(2, 1, 256, 4, {500, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}),
      Seed(2, 2, 512, 4, {500, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}),
      Seed(7, 2, 2, 8, {}),
      Seed(6, 1, 1, 8, {}),
  };
  std::mt19937 rng(20261218);
  int opened = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    // The record is followed by as many readable bytes as any cbSize can announce.
    std::vector<uint8_t> fmt = seeds[iter % seeds.size()];
    int flips = iter < 600 ? 0 : 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      size_t at = rng() % std::min<size_t>(fmt.size(), 24);
      fmt[at] = (rng() & 1) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(fmt[at] ^ (1u << (rng() % 8)));
    }
    fmt.resize(18 + 65535 + 8, 0);
    auto* src = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());

    WAVEFORMATEX pcm{};
    if (acmFormatSuggest(nullptr, src, &pcm, sizeof pcm, 0) != MMSYSERR_NOERROR) continue;
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, src, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    ++opened;

    std::vector<uint8_t> data(rng() % (3u * src->nBlockAlign + 50));
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    uint32_t total = 0;
    ASSERT_EQ(acmStreamSize(has, static_cast<uint32_t>(data.size()), &total, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    // Guard bytes after the destination catch any overrun.
    std::vector<uint8_t> dst(total + 16, 0xA5);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = data.data();
    h.cbSrcLength = static_cast<uint32_t>(data.size());
    h.pbDst = dst.data();
    h.cbDstLength = total;
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbDstLengthUsed, total) << "iteration " << iter;
    EXPECT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
    for (size_t i = total; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xA5) << "iteration " << iter;
    // A destination a little too small takes fewer whole blocks, never more bytes.
    if (total > 2) {
      h.cbDstLength = total - 2;
      ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
      EXPECT_LE(h.cbDstLengthUsed, total - 2);
    }
    acmStreamUnprepareHeader(has, &h, 0);
    ASSERT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  }
  EXPECT_GT(opened, 600);  // the unmutated seeds at least
}

}  // namespace

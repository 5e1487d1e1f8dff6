// Corrupt ini files under the configuration dialog's loaders: a fixed-seed mutation loop over a
// valid file; every load ends in settings the rest of the game can use (types and codes in range,
// a mode from the list) and a save that the next load reads back alike.
#include <gtest/gtest.h>

#include <random>

#include "framework/msw_config.h"
#include "framework/msw_config_testutil.h"

namespace {

using namespace cfgtest;

class ConfigFuzz : public Machine {};

TEST_F(ConfigFuzz, MutatedIniFiles) {
  AddAdapter("Card", 1);
  AddAdapter("Card", 1);
  pads->AttachPad(dinput::FakeBackend::MakePad(1, 0x3, 1, 8));
  Start();
  std::string base = "[Config]\r\ndefault=1\r\nvideoGuid=14131211_18171615_1c1b1a19_201f1e1d\r\nvideoNo=1\r\n"
                     "videoColor=1\r\nvideoWidth=800\r\nvideoHeight=600\r\nvideoCompress=1\r\ninputKeyType=1\r\n"
                     "inputKey0=200\r\ninputKey8=57\r\ninputPad0Instance=" +
                     sys::Utf16ToUtf8(_tslMswGuidToText(ToTsl(PadGuid(1)))) +
                     "\r\ninputPad0Type=1\r\ninputPad0Button0=3\r\ninputPad0Button0Flag=1\r\ninputPad0Button8=60\r\n";
  const char alphabet[] = "0123456789abcdefx_-=[]\r\n \"\xE3\x81\x82\xFF";
  std::mt19937 rng(20261218);
  for (int iter = 0; iter < 120; ++iter) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        default: text.insert(at, text.substr(rng() % text.size(), rng() % 16)); break;
      }
    }
    SetIni(text);
    std::memset(&video, 0, sizeof video);
    std::memset(&input, 0, sizeof input);
    TSL_MSW_INPUTINFO first;
    TSL_MSW_VIDEOINFO firstVideo;
    {
      TSL_MSW_CONFIGSTATE st;
      Create(&st);
      SCOPED_TRACE(text);
      ASSERT_LT(input.keyType, 2u);
      for (uint32_t p = 0; p < 4; ++p) {
        ASSERT_LT(input.padType[p], 2u);
        for (uint32_t j = 0; j < 16; ++j) ASSERT_LE(input.padCode[p][j], 60u);
      }
      for (uint32_t k : input.keys) ASSERT_LE(k, 255u);
      ASSERT_TRUE(video.flags & TSL_MSW_VIDEO_VALID);
      bool listed = false;
      for (const auto& m : kModes)
        listed |= m.colour == video.mode.colour && m.width == video.mode.width && m.height == video.mode.height;
      ASSERT_TRUE(listed);
      _tslMswConfigSelectTab(&st, 0);
      _tslMswConfigStart(&st);
      first = input;
      firstVideo = video;
    }
    {
      TSL_MSW_CONFIGSTATE st;
      Create(&st);
      SCOPED_TRACE(text);
      ASSERT_EQ(std::memcmp(&first, &input, sizeof input), 0);
      ASSERT_EQ(std::memcmp(&firstVideo, &video, sizeof video), 0);
    }
  }
}

}  // namespace

// The video and controller settings the main window and the input devices are built from. The
// configuration dialog fills them from the ini file and the user's choices; the window and the
// devices only read them.
#pragma once

#include <cstdint>

// A 16-byte identifier (of a display adapter or a game controller), compared byte for byte.
struct TSL_GUID {
  uint8_t bytes[16];
};

// One entry of the application's list of display modes.
struct TSL_MSW_VIDEOMODE {
  int32_t colour;    // 0 full screen 32-bit, 1 full screen 16-bit, 2 windowed
  uint32_t width;    // back-buffer size in pixels
  uint32_t height;
  uint32_t userFlag;  // the application's own, copied unchanged
};

constexpr uint32_t TSL_MSW_VIDEO_VALID = 0x01;       // an adapter and a mode were chosen
constexpr uint32_t TSL_MSW_VIDEO_COMPRESS = 0x02;    // compress textures
constexpr uint32_t TSL_MSW_VIDEO_NOFLIP = 0x04;      // present immediately
constexpr uint32_t TSL_MSW_VIDEO_COMPATIBLE = 0x08;  // compatible rendering
constexpr int32_t TSL_MSW_VIDEO_WINDOWED = 2;

struct TSL_MSW_VIDEOINFO {
  uint32_t flags;  // TSL_MSW_VIDEO_*
  uint32_t adapter;
  TSL_MSW_VIDEOMODE mode;
};

// One button of an input type, as the application describes it.
constexpr uint32_t TSL_MSW_INPUTBUTTON_OPTIONAL = 0x01;
constexpr uint32_t TSL_MSW_INPUTBUTTON_DIRECTION = 0x02;  // wants an axis or point-of-view control
constexpr uint32_t TSL_MSW_INPUTBUTTON_ANALOG = 0x04;     // can use in-between values
struct TSL_MSW_INPUTBUTTON {
  const char16_t* name;
  uint32_t flags;
  uint32_t defaultKey;  // keyboard key offset, 0 to 255
};

// A named button layout.
struct TSL_MSW_INPUTTYPE {
  const char16_t* name;
  const TSL_MSW_INPUTBUTTON* buttons;
  uint32_t count;  // at most 16
};

// Pad control codes: 0 none; 1 to 12 axis directions (X-, X+, Y-, Y+, Z-, Z+, Rx-, Rx+, Ry-, Ry+,
// Rz-, Rz+); 13 to 28 point-of-view directions (up, down, left, right of POV 0, then of POV 1...);
// 29 to 60 buttons 0 to 31.
constexpr uint32_t TSL_MSW_CODE_NONE = 0;
constexpr uint32_t TSL_MSW_CODE_AXIS = 1;
constexpr uint32_t TSL_MSW_CODE_POV = 13;
constexpr uint32_t TSL_MSW_CODE_BUTTON = 29;
constexpr uint32_t TSL_MSW_CODE_LAST = 60;

struct TSL_MSW_INPUTINFO {
  uint32_t keyType;             // input type of the keyboard
  uint32_t keys[16];            // keyboard key offset of each button; 0 none
  uint32_t padPresent[4];       // bit 0: the pad has a controller
  TSL_GUID padInstance[4];      // instance identifier of each pad's controller
  uint32_t padType[4];          // input type of each pad
  uint32_t padCode[4][16];      // control code of each button of each pad
  uint32_t padAnalog[4][16];    // bit 0: the button reads in-between values
};

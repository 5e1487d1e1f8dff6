// The configuration: the lounge's command-line arguments, the game version from "ver", the title
// and controller layouts that the script "sys/config" describes, and the video and controller
// settings of the configuration dialog. Also reads the records the lounge writes into its pipe.
#pragma once

#include <cstdint>

#include "app/lounge/lounge.h"
#include "framework/msw_config.h"
#include "framework/msw_records.h"

struct ScriptContext;

class Config {
 public:
  static constexpr uint32_t kLoungeRecordSize = ::kLoungeRecordSize;

  // 0: start-up goes on; non-zero: it stops (lounge mode without both handles, dialog cancelled).
  int init();
  // Steps of init, exposed for tests: the command line (returns 1 when start-up must stop).
  int parseCommandLine(const char16_t* line);
  // Fills 272 bytes when a whole record waits in the lounge pipe (the lounge's own record reader
  // over the first pipe handle); false when not in lounge mode.
  bool readLoungeData(void* record);

  uint8_t loungeMode = 0;
  uint32_t loungePipe = 0;
  uint32_t secondPipe = 0;
  uint32_t gameVersion = 0xFFFFFFFFu;
  char16_t title[16] = {};
  TSL_MSW_VIDEOINFO video = {};
  TSL_MSW_INPUTINFO input = {};
  uint32_t resourceScale = 1;
};

// What "sys/config" fills while Config::init runs.
struct ConfigScriptRecord {
  struct Button {
    char16_t name[16];
    uint32_t flags;
    uint32_t key;
  };
  struct Layout {
    char16_t type[32];
    Button buttons[16];
    uint32_t count;
  };
  uint32_t gameVersion = 0;
  char16_t* title = nullptr;
  uint32_t titleCapacity = 16;
  char16_t logHeader[128] = {};
  Layout layouts[4] = {};
  uint32_t padCount = 0;

  // One more than the highest layout with a type name, 0 when none has one.
  uint32_t layoutCount() const;
};

// The six natives of "sys/config" on a context's root table (the record is the first owner).
void configRegisterNatives(ScriptContext* context);

// The 14 display modes offered to the dialog.
extern const TSL_MSW_VIDEOMODE kConfigModes[14];

// Set by the process entry: the command line (the program's arguments) and whether a display
// exists to show the dialog on.
void appSetCommandLine(const char16_t* line);
const char16_t* appGetCommandLine();
void appSetDisplay(bool display);
bool appHasDisplay();
// True when the last Config::init stopped because the dialog was cancelled or could not run.
bool configDialogCancelled();

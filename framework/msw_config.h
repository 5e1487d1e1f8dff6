// The configuration dialog: loads the previous video and controller choices from the ini file
// (or takes the defaults), lets the user change them on up to three pages (information, video,
// controller), and on start writes them back and logs the configuration report.
//
// The logic lives here and works on a state record of page controls (texts, list items,
// selections, check marks, what is shown and enabled). Drawing those controls and turning the
// user's clicks into commands is a view's job (TSL_MSW_CONFIGVIEW). Run without showing, the
// dialog needs no view and no display: it behaves as if start were pressed at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/msw_records.h"
#include "framework/tsl_result.h"

namespace dinput {
class Device;
}

// What the application hands to the dialog. The dialog writes only through video and input.
struct TSL_MSW_CONFIGINFO {
  uint16_t icon;                     // icon resource of the dialog windows; 0 none
  const char16_t* title;             // caption of the dialog
  const char16_t* logHeader;         // top of the configuration report; null counts as empty
  TSL_MSW_VIDEOINFO* video;          // null: no video page and no video settings
  const TSL_MSW_VIDEOMODE* modes;    // the modes offered, in order of preference
  uint32_t modeCount;
  uint32_t minTextureSize;           // an adapter's textures must reach this size both ways; 0 none
  TSL_MSW_INPUTINFO* input;          // null: no controller page and no controller settings
  const TSL_MSW_INPUTTYPE* inputTypes;
  uint32_t inputTypeCount;
  uint32_t padCount;                 // pads offered, 0 to 4
};

// Runs the dialog: 1 when start was pressed (always, when show is false), 0x8000000B when it was
// closed or cancelled, 0x80000004 when its window could not be made (with show true and no view
// installed, nothing is written).
TSL_RESULT tslMswConfigRun(const TSL_MSW_CONFIGINFO* info, bool show);

// ---- Controls of the dialogs ---------------------------------------------------------------------

// Notification codes of a command.
constexpr uint32_t TSL_MSW_CMD_CLICKED = 0;    // a button or check box was clicked
constexpr uint32_t TSL_MSW_CMD_SELCHANGE = 1;  // a list's selection changed (selected already set)

struct TSL_MSW_CONFIGITEM {
  std::u16string text;
  uint32_t data;
};

// One control as the view shows it. Lists keep their items and the selected index (-1 none).
struct TSL_MSW_CONFIGCONTROL {
  std::u16string text;
  bool visible = false;
  bool enabled = true;
  bool checked = false;
  std::vector<TSL_MSW_CONFIGITEM> items;
  int selected = -1;
};

// Controls of the main dialog.
enum : uint32_t {
  TSL_MSW_CTL_TAB,
  TSL_MSW_CTL_START,
  TSL_MSW_CTL_CANCEL,
  TSL_MSW_CTL_INFO_EDIT,
  TSL_MSW_CTL_VIDEO_ADAPTER_LABEL,
  TSL_MSW_CTL_VIDEO_ADAPTER,
  TSL_MSW_CTL_VIDEO_MODE_LABEL,
  TSL_MSW_CTL_VIDEO_MODE,
  TSL_MSW_CTL_VIDEO_COMPRESS,
  TSL_MSW_CTL_VIDEO_NOFLIP,
  TSL_MSW_CTL_VIDEO_COMPATIBLE,
  TSL_MSW_CTL_KEY_LABEL,
  TSL_MSW_CTL_KEY_BUTTON,
  TSL_MSW_CTL_KEY_NOTE,
  TSL_MSW_CTL_PAD_LABEL,                          // + pad
  TSL_MSW_CTL_PAD_EDIT = TSL_MSW_CTL_PAD_LABEL + 4,  // + pad
  TSL_MSW_CTL_PAD_BUTTON = TSL_MSW_CTL_PAD_EDIT + 4,  // + pad
  TSL_MSW_CTL_COUNT = TSL_MSW_CTL_PAD_BUTTON + 4,
};

// Pages of the tab control.
constexpr uint32_t TSL_MSW_PAGE_INFO = 0, TSL_MSW_PAGE_VIDEO = 1, TSL_MSW_PAGE_INPUT = 2;

constexpr uint32_t TSL_MSW_REPORT_CHARS = 4096;

// One attached game controller found when the controller page is made.
struct TSL_MSW_CONFIGDEVICE {
  TSL_GUID instance;
  std::u16string productName;
  dinput::Device* device = nullptr;
  uint32_t total = 0;  // axis directions + POV directions + buttons
  uint32_t axisCount = 0;
  uint8_t axisPresent[12] = {};
  int32_t low[12] = {}, high[12] = {};  // capture thresholds per axis row
  uint32_t povCount = 0;
  uint8_t povPresent[16] = {};
  uint32_t buttonCount = 0;
  uint8_t buttonPresent[32] = {};
  uint8_t previous[80] = {};  // the previous joystick state
};

struct TSL_MSW_CONFIGVIEW;

// The dialog's state, shared by the main dialog's handlers and its pages.
struct TSL_MSW_CONFIGSTATE {
  TSL_MSW_CONFIGSTATE() = default;
  TSL_MSW_CONFIGSTATE(const TSL_MSW_CONFIGSTATE&) = delete;
  TSL_MSW_CONFIGSTATE& operator=(const TSL_MSW_CONFIGSTATE&) = delete;
  ~TSL_MSW_CONFIGSTATE();  // releases the devices a state that was never closed still holds
  TSL_RESULT result = 0x8000000Bu;
  const TSL_MSW_CONFIGINFO* info = nullptr;
  bool show = false;
  std::string iniPath;
  void* window = nullptr;  // handle the devices take for their cooperative level
  TSL_MSW_CONFIGVIEW* view = nullptr;
  bool closed = false;
  // Tab index of each page, -1 for a page that is not there; tabs in order with their names.
  int pageTab[3] = {-1, -1, -1};
  std::vector<uint32_t> tabPages;
  int selectedTab = 0;
  TSL_MSW_CONFIGCONTROL controls[TSL_MSW_CTL_COUNT];
  char16_t report[TSL_MSW_REPORT_CHARS];
  dinput::Device* keyboard = nullptr;
  std::vector<std::unique_ptr<TSL_MSW_CONFIGDEVICE>> devices;
};

// ---- Sub-dialogs of the controller page ------------------------------------------------------------

constexpr uint32_t TSL_MSW_KEYBOARD = 4;  // "which" of the settings dialog for the keyboard

enum : uint32_t {
  TSL_MSW_SET_TYPE_LABEL,
  TSL_MSW_SET_TYPE_LIST,
  TSL_MSW_SET_CONTROLLER_LABEL,  // or the keyboard note
  TSL_MSW_SET_CONTROLLER_EDIT,
  TSL_MSW_SET_CONTROLLER_BUTTON,
  TSL_MSW_SET_BUTTONS_LABEL,
  TSL_MSW_SET_OK,
  TSL_MSW_SET_CANCEL,
  TSL_MSW_SET_ROW_BUTTON,                            // + row
  TSL_MSW_SET_ROW_EDIT = TSL_MSW_SET_ROW_BUTTON + 16,  // + row
  TSL_MSW_SET_COUNT = TSL_MSW_SET_ROW_EDIT + 16,
};

struct TSL_MSW_INPUTSETTINGS {
  TSL_MSW_CONFIGSTATE* state = nullptr;
  uint32_t which = 0;  // pad 0 to 3, or TSL_MSW_KEYBOARD
  TSL_MSW_INPUTINFO copy{};
  uint32_t type = 0;
  uint32_t required = 0;  // required buttons of the type
  std::u16string caption;
  bool hasTypeList = false;
  TSL_MSW_CONFIGCONTROL controls[TSL_MSW_SET_COUNT];
  void* window = nullptr;
  bool closed = false;
};

enum : uint32_t {
  TSL_MSW_CAP_MESSAGE,
  TSL_MSW_CAP_LABEL,
  TSL_MSW_CAP_EDIT,
  TSL_MSW_CAP_OPTIONAL,  // "do not use" button; not visible when there is none
  TSL_MSW_CAP_OK,
  TSL_MSW_CAP_CANCEL,
  TSL_MSW_CAP_COUNT,
};
constexpr uint32_t TSL_MSW_CAPTURE_CONTROLLER = 16;  // the row of a capture of the pad's controller
constexpr uint32_t TSL_MSW_CAPTURE_TIMER = 12345;
constexpr uint32_t TSL_MSW_CAPTURE_PERIOD_MS = 100;

struct TSL_MSW_INPUTCAPTURE {
  TSL_MSW_INPUTSETTINGS* settings = nullptr;
  uint32_t row = 0;  // 0 to 15, or TSL_MSW_CAPTURE_CONTROLLER
  uint32_t key = 0;
  uint32_t code = 0, analog = 0;
  TSL_MSW_CONFIGDEVICE* selected = nullptr;
  uint8_t previousKeys[256] = {};
  uint8_t previousPad[80] = {};
  std::u16string caption;
  TSL_MSW_CONFIGCONTROL controls[TSL_MSW_CAP_COUNT];
  void* window = nullptr;
  bool closed = false;
};

// ---- The view --------------------------------------------------------------------------------------

// Draws the dialogs and feeds the user's actions to the logic below. Each Run is modal: it shows
// the window, delivers commands until the record's closed flag is set, then hides it.
struct TSL_MSW_CONFIGVIEW {
  virtual ~TSL_MSW_CONFIGVIEW() = default;
  // Makes the main window (hidden) and sets state->window; false when it cannot be made.
  virtual bool Create(TSL_MSW_CONFIGSTATE* state) = 0;
  virtual void Run(TSL_MSW_CONFIGSTATE* state) = 0;
  virtual void Destroy(TSL_MSW_CONFIGSTATE* state) = 0;
  // The settings dialog; sets settings->window before any device is given to it.
  virtual void RunSettings(TSL_MSW_INPUTSETTINGS* settings) = 0;
  // The capture dialog: creates its window (capture->window), calls _inputCaptureOpen, ticks
  // _inputCaptureTick every TSL_MSW_CAPTURE_PERIOD_MS, then _inputCaptureClose.
  virtual void RunCapture(TSL_MSW_INPUTCAPTURE* capture) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(void* owner, const char16_t* text, const char16_t* caption) = 0;
  // The state changed outside a command (a page was rebuilt): draw it again.
  virtual void Changed(TSL_MSW_CONFIGSTATE* state) { (void)state; }
};

// The installed view (null: none). Without one, a shown dialog cannot be made and every question
// is answered No.
void tslMswConfigSetView(TSL_MSW_CONFIGVIEW* view);
TSL_MSW_CONFIGVIEW* tslMswConfigGetView();

// ---- Main dialog steps --------------------------------------------------------------------------------

// Sets the state up: tabs, page controls, the devices, then the settings loaded or defaulted.
void _tslMswConfigCreate(TSL_MSW_CONFIGSTATE* st, const TSL_MSW_CONFIGINFO* info, bool show);
// A tab change to a tab index.
void _tslMswConfigSelectTab(TSL_MSW_CONFIGSTATE* st, int tab);
// A command from a control of the main dialog or of one of its pages.
void _tslMswConfigCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control);
// The close message: releases the controller page's devices and ends the run.
void _tslMswConfigClose(TSL_MSW_CONFIGSTATE* st);
// Start: the ini keys, the report to the log, result 1, close.
void _tslMswConfigStart(TSL_MSW_CONFIGSTATE* st);

// The configuration dialog's start-up and shut-down steps, and the 3D object's, as the machine
// layer's start-up calls them.
void _tslMswConfigInit();
void _tslMswConfigTerm();
void _tslMswConfigLoadDirectX();
void _tslMswConfigUnloadDirectX();
struct TSL_MSW_HOOKS;
// Sets the 3D object's and the dialog's steps into a start-up hook table (the other steps are
// left as they are), for the application to install with tslMswSetHooks.
void tslMswConfigFillHooks(TSL_MSW_HOOKS* hooks);

// A message box with the information icon and no owner (the log layer's box without a view).
void _tslMswConfigMessage(const char16_t* text, const char16_t* caption);

// ---- Video settings --------------------------------------------------------------------------------

bool _videoGetMode(const TSL_MSW_CONFIGINFO* info, uint32_t adapter, uint32_t n, TSL_MSW_VIDEOMODE* mode);
void _videoSetDefault(const TSL_MSW_CONFIGINFO* info);
void _videoLoadSetting(const std::string& ini, const TSL_MSW_CONFIGINFO* info);
void _videoSaveSetting(const std::string& ini, const TSL_MSW_CONFIGINFO* info);
void _videoCreatePage(TSL_MSW_CONFIGSTATE* st);
void _videoShowPage(TSL_MSW_CONFIGSTATE* st);
bool _videoOnCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control);

// Adapter identifiers as the ini file holds them: four little-endian 32-bit words in lower-case
// hexadecimal joined by underscores; parsing stops at the first word that is not there.
std::u16string _tslMswGuidToText(const TSL_GUID& g);
TSL_GUID _tslMswGuidFromText(const char16_t* text);

// ---- Controller settings ------------------------------------------------------------------------------

void _inputSetDefault(const TSL_MSW_CONFIGINFO* info);
void _inputSetKeyType(TSL_MSW_INPUTINFO* setting, uint32_t t, const TSL_MSW_CONFIGINFO* info);
void _inputSetPadType(uint32_t pad, uint32_t t, TSL_MSW_INPUTINFO* setting, const TSL_MSW_CONFIGINFO* info);
void _inputLoadSetting(TSL_MSW_CONFIGSTATE* st);
void _inputSaveSetting(TSL_MSW_CONFIGSTATE* st);
TSL_MSW_CONFIGDEVICE* _inputFindDevice(TSL_MSW_CONFIGSTATE* st, const TSL_GUID& instance);
TSL_MSW_CONFIGDEVICE* _inputGetPadDevice(TSL_MSW_CONFIGSTATE* st, const TSL_MSW_INPUTINFO* setting, uint32_t pad);
// Finds the controllers (and the keyboard) for the dialog window, then makes the page's controls.
void _inputCreatePage(TSL_MSW_CONFIGSTATE* st);
void _inputShowPage(TSL_MSW_CONFIGSTATE* st);
bool _inputOnCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control);
void _inputReleaseDevices(TSL_MSW_CONFIGSTATE* st);
// The text of a control code: "方向%u", "視点%u", "ボタン%u" or "なし".
std::u16string _inputCodeText(uint32_t code);
// The key's name from the keyboard device, or "unknown".
std::u16string _inputKeyName(dinput::Device* keyboard, uint32_t key);

// ---- Controller settings dialogs ---------------------------------------------------------------------

void _inputSettingsRun(uint32_t which, TSL_MSW_CONFIGSTATE* st);
void _inputSettingsOpen(TSL_MSW_INPUTSETTINGS* s, TSL_MSW_CONFIGSTATE* st, uint32_t which);
void _inputSettingsSelectType(TSL_MSW_INPUTSETTINGS* s, uint32_t t, bool force);
void _inputSettingsRefresh(TSL_MSW_INPUTSETTINGS* s);
void _inputSettingsCommand(TSL_MSW_INPUTSETTINGS* s, uint32_t code, uint32_t control);
void _inputCaptureRun(TSL_MSW_INPUTSETTINGS* s, uint32_t row);
void _inputCaptureOpen(TSL_MSW_INPUTCAPTURE* c, TSL_MSW_INPUTSETTINGS* s, uint32_t row);
void _inputCaptureTick(TSL_MSW_INPUTCAPTURE* c);
void _inputCaptureRefresh(TSL_MSW_INPUTCAPTURE* c);
void _inputCaptureCommand(TSL_MSW_INPUTCAPTURE* c, uint32_t control);
void _inputCaptureClose(TSL_MSW_INPUTCAPTURE* c);
// The automatic assignment of a controller's controls to the type's buttons of a pad.
void _inputAutoAssign(TSL_MSW_INPUTINFO* setting, uint32_t pad, const TSL_MSW_INPUTTYPE& type,
                      const TSL_MSW_CONFIGDEVICE& device);
// Moves codes from optional buttons to required ones left without (excluded: a row, or 16 none).
void _inputPromoteRequired(TSL_MSW_INPUTINFO* setting, uint32_t pad, const TSL_MSW_INPUTTYPE& type,
                           uint32_t excluded);

// ---- Report ------------------------------------------------------------------------------------------

// Writes the configuration report into st->report (cut to its size).
void tslMswSystemReport(TSL_MSW_CONFIGSTATE* st, const char16_t* heading);

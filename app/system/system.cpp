// The System.
#include "app/system/system.h"

#include <atomic>
#include <cstring>
#include <string>

#include "app/input/input_table.h"
#include "app/lounge/lounge.h"
#include "app/script/file.h"
#include "app/script/script_context.h"
#include "app/system/startup.h"
#include "app/system/config.h"
#include "app/system/engine.h"
#include "app/system/net.h"
#include "base/lerr.h"
#include "framework/msw_window.h"
#include "framework/tsl_file.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "framework/tsl_string.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/render/l3d_renderer.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "platform/sys/profile.h"
#include "sound/bgm_player.h"
#include "sound/lse_manager.h"

Config* gConfig = nullptr;
System* gSystem = nullptr;

namespace {

SystemRendererBuilder gRendererBuilder = nullptr;
NetCreator gNetCreators[3] = {};
std::atomic<bool> gCloseRequested{false};
std::atomic<uint32_t> gCloseAfterFrames{0};
uint32_t gFramesSeen = 0;

// The parts of the system the music player borrows.
BgmPlayer::System gBgmLink;

const char16_t kFileOpError[] = u"Error: [%s] ファイル操作でエラーが発生しました。";

[[noreturn]] void FileError(const char* operation) {
  tslReport(TSL_REPORT_ERROR, kFileOpError, operation);
  throw LExceptGame();
}

TSL_ARRAY* NewString() {
  auto* a = new TSL_ARRAY;
  tslArrayInit(a, sizeof(char16_t), 128, nullptr);
  auto* p = static_cast<char16_t*>(tslArrayResize(a, 1));
  if (!p) {
    tslReport(TSL_REPORT_ERROR, u"Error: Out of memory.");
    throw LExceptGame();
  }
  p[0] = 0;
  return a;
}

}  // namespace

void systemSetRendererBuilder(SystemRendererBuilder builder) { gRendererBuilder = builder; }

void systemBuildRenderer(System* system, L3DRenderer* renderer) {
  zutl::DFile pack;
  lfmOpenPackData(gLfmPack, pack, "sys/renderer.csa");
  renderer->Create(&system->device, zutl::rcptr<zutl::DsndManager>::Borrow(&system->sound), pack);
  pack.Close();
}

void netSetCreator(int32_t role, NetCreator creator) {
  if (role == 1 || role == 2) gNetCreators[role] = creator;
}
NetCreator netGetCreator(int32_t role) { return (role == 1 || role == 2) ? gNetCreators[role] : nullptr; }

void System::requestClose() { gCloseRequested = true; }
void System::setCloseAfterFrames(uint32_t frames) {
  gCloseAfterFrames = frames;
  gFramesSeen = 0;
  gCloseRequested = false;
}

TSL_MSW_BUTTONBANK* systemCreateInputEngine(const TSL_MSW_INPUTDEVICE& device) {
  TSL_MSW_BUTTONBANK* bank = tslMswButtonBankCreate(&device, 20, 10);
  if (!bank) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] 内部エラー(can't create input engine)", "System::init");
    throw LExceptGame();
  }
  return bank;
}

void systemCreateLocalInputEngines(TSL_MSW_BUTTONBANK* (&engines)[4], bool (&hasPad)[4],
                                   TSL_MSW_INPUTDEVICE (*deviceOf)(void* context, uint32_t slot), void* context) {
  for (uint32_t slot = 0; slot < 4; ++slot) {
    if (slot != 0 && !hasPad[slot]) continue;
    engines[slot] = systemCreateInputEngine(deviceOf(context, slot));
  }
}

bool systemReadBgmMute(const std::string& iniPath) {
  char16_t value[10] = {};
  sys::GetPrivateProfileString(u"debug", u"bgmMute", u"", value, 10, iniPath);
  return tslStrEqualNoCase(value, u"true", 0xFFFFFFFFu);
}

uint32_t systemTranslateAdapter(uint32_t adapter) {
  d3d9::Direct3D9* d3d = l3dGetDirect3D();
  d3d9::AdapterIdentifier id{};
  if (d3d && !d3d9::Failed(d3d->GetAdapterIdentifier(adapter, 0, &id))) {
    uint32_t skip = 0;
    for (uint32_t a = 0; a < adapter; ++a) {
      d3d9::AdapterIdentifier other{};
      if (!d3d9::Failed(d3d->GetAdapterIdentifier(a, 0, &other)) && other.deviceIdentifier == id.deviceIdentifier)
        ++skip;
    }
    for (uint32_t i = 0; i < l3dGetAdapterCount(); ++i) {
      if (l3dGetAdapter(i)->identifier.deviceIdentifier != id.deviceIdentifier) continue;
      if (skip == 0) return i;
      --skip;
    }
  }
  tslReport(TSL_REPORT_ERROR, u"Error: [%s] 内部エラー(MSW->QN 3D変換 0)", "System::init");
  throw LExceptGame();
}

void systemDeviceParameters(const TSL_MSW_VIDEOINFO& video, uint32_t* depth, uint32_t* width, uint32_t* height,
                            uint32_t* deviceFlags) {
  const TSL_MSW_VIDEOMODE& mode = video.mode;
  *depth = *width = *height = 0;
  switch (mode.colour) {
    case 0: *depth = 32, *width = mode.width, *height = mode.height; break;
    case 1: *depth = 16, *width = mode.width, *height = mode.height; break;
    case 2: break;
    default:
      tslReport(TSL_REPORT_ERROR, u"Error: [%s] 内部エラー(MSW->QN 3D変換 1)", "System::init");
      throw LExceptGame();
  }
  *deviceFlags = 4;
  if (mode.colour == 2) *deviceFlags |= 1;
  if (video.flags & 2) *deviceFlags |= 2;
}

System::System() = default;

System::~System() {
  delete nextEngine;
  nextEngine = nullptr;
  delete currentEngine;
  currentEngine = nullptr;
  for (uint32_t i = 0; i < stringCount; ++i) {
    tslArrayFree(strings[i]);
    delete strings[i];
  }
  delete[] strings;
  strings = nullptr;
  delete[] integers;
  integers = nullptr;
  stringCount = integerCount = 0;
  delete bgm;
  bgm = nullptr;
  tslMswMessageOwner = nullptr;
  lerrSetOwnerWindow(nullptr);
  for (TSL_MSW_BUTTONBANK*& bank : inputEngines) {
    if (bank) tslMswButtonBankDestroy(bank);
    bank = nullptr;
  }
  delete net;
  net = nullptr;
  delete inputTable;
  inputTable = nullptr;
  renderer.Reset();
  sound.Release();
  device.Release();
  if (window) tslMswWindowDestroy(window);
  window = nullptr;
  delete registry;
  registry = nullptr;
  flags = 0;
}

void System::connectLounge() {
  loungeRole = kLoungeRoleNone;
  loungeSocket = -1;
  loungeDelay = 0;
  if (!config || !config->loungeMode) return;
  LoungeRecord record;
  const bool have = config->readLoungeData(record.bytes);
  // The main window does not exist yet: the status dialogs have no owner. Their wait steps read
  // the lounge pipe, so the lounge's quit record ends the wait.
  LoungeLink link{config->title, config->gameVersion, nullptr,
                  [](void* context) {
                    auto* self = static_cast<System*>(context);
                    self->pollLounge();
                    return (self->flags & kSystemQuit) != 0;
                  },
                  this};
  loungeRole = loungeConnect(have ? &record : nullptr, link);
  loungeDelay = loungeState().delayMs;
}

void System::init() {
  config = gConfig;
  registry = new ScriptRegistry();

  connectLounge();

  if (window) tslMswWindowDestroy(window);
  const TSL_MSW_WINDOW_CREATEINFO wi{1, 105, config->title, &config->video, &config->input};
  window = tslMswWindowCreate(&wi);
  if (!window) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] メインウインドウが作成できませんでした。", "System::init");
    throw LExceptGame();
  }
  void* handle = tslMswWindowHandle(window);
  tslMswMessageOwner = handle;
  lerrSetOwnerWindow(handle);

  const uint32_t adapterEntry = systemTranslateAdapter(config->video.adapter);
  uint32_t depth = 0, width = 0, height = 0, deviceFlags = 0;
  systemDeviceParameters(config->video, &depth, &width, &height, &deviceFlags);
  // The device draws into the platform window itself (its client size, its OpenGL context); the
  // native handle is what message boxes, input focus and the sound layer go by.
  device.Create(window->window, adapterEntry, depth, width, height, deviceFlags);

  sound.Create(handle);

  volumes[0] = volumes[1] = volumes[2] = 1.0f;
  resetRenderer();

  inputTable = new InputTable(window, registry, loungeRole);

  if (NetCreator creator = netGetCreator(loungeRole)) {
    // The network object owns the lounge's socket from here on.
    loungeSocket = reinterpret_cast<intptr_t>(loungeTakeSocket());
    net = creator(this, loungeSocket, loungeDelay, inputTable->localDevice(0));
    for (uint32_t slot = 0; slot < 4; ++slot) {
      TSL_MSW_INPUTDEVICE remote{};
      if (!net->getInputDevice(slot, &remote)) continue;
      if (inputEngines[slot]) tslMswButtonBankDestroy(inputEngines[slot]);
      inputEngines[slot] = systemCreateInputEngine(remote);
    }
  } else {
    // No network side for the role: the match is played locally, and the connection the lounge
    // set up is not needed.
    if (loungeRole == kLoungeRoleHost || loungeRole == kLoungeRoleGuest) loungeCloseSocket();
    bool hasPad[4];
    for (uint32_t i = 0; i < 4; ++i) hasPad[i] = window->pads[i] != nullptr;
    systemCreateLocalInputEngines(
        inputEngines, hasPad,
        [](void* table, uint32_t slot) { return static_cast<InputTable*>(table)->localDevice(slot); }, inputTable);
  }

  {
    char16_t ini[1024];
    tslMswGetAppFilePath(ini, u"ini");
    const bool mute = systemReadBgmMute(_tslPathNativeUtf8(ini));
    gBgmLink.sound = &sound;
    gBgmLink.volumes = volumes;
    bgm = new BgmPlayer(&gBgmLink, mute);
  }

  {
    char16_t prm[1024];
    tslMswGetAppFilePath(prm, u"prm");
    loadParameters(prm);
  }

  flags |= kSystemInitialised;
}

void System::loadParameters(const char16_t* path) {
  if (tslFailed(tslFileExists(path))) {
    tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] parameter file \"%ls\" isn't exist", "System::init", path);
    return;
  }
  tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] load paramete file \"%ls\"", "System::init", path);
  File file;
  file.create(1, path, 0);
  // Every count is checked against the bytes really there before anything is made for it.
  const uint32_t n = file.readU32();
  if (uint64_t(n) * 4 > file.bytesLeft()) FileError("File::readI32");
  resizeIntegerParameters(n);
  for (uint32_t i = 0; i < n; ++i) integers[i] = file.readI32();
  const uint32_t m = file.readU32();
  if (uint64_t(m) * 4 > file.bytesLeft()) FileError("File::readU32");
  resizeStringParameters(m);
  std::u16string scratch;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t length = file.readU32();
    if (uint64_t(length) * 2 > file.bytesLeft()) FileError("File::readString");
    scratch.assign(length, u'\0');
    if (length) file.readString(scratch.data(), length);
    setStringParameter(i, scratch.c_str());
  }
}

void System::setStringParameter(uint32_t i, const char16_t* text) {
  const size_t length = tslStrLen(text);
  auto* p = static_cast<char16_t*>(tslArrayResize(strings[i], length + 1));
  if (!p) {
    tslReport(TSL_REPORT_ERROR, u"Error: Out of memory.");
    throw LExceptGame();
  }
  std::memcpy(p, text, length * sizeof(char16_t));
  p[length] = 0;
}

void System::saveParameters() {
  if (!(flags & kSystemInitialised)) return;
  char16_t prm[1024];
  tslMswGetAppFilePath(prm, u"prm");
  saveParameters(prm);
}

void System::saveParameters(const char16_t* path) {
  tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] save parameter file", "System::~System");
  const std::u16string fresh = std::u16string(path) + u".new";
  {
    File file;
    file.create(2, fresh.c_str(), 1);
    file.writeU32(integerCount);
    for (uint32_t i = 0; i < integerCount; ++i) file.writeI32(integers[i]);
    file.writeU32(stringCount);
    for (uint32_t i = 0; i < stringCount; ++i) {
      const uint32_t length = uint32_t(tslStrLen(stringParameter(i)));
      file.writeU32(length);
      if (length) file.writeString(stringParameter(i), length);
    }
    if (tslFailed(tslFileFlush(file.stream))) FileError("File::writeU32");
  }
  char16_t nativeFresh[1024], nativeOld[1024];
  tslPathToNative(nativeFresh, 1024, fresh.c_str());
  tslPathToNative(nativeOld, 1024, path);
  if (!sys::MoveFileReplace(sys::Utf16ToCp932(nativeFresh).c_str(), sys::Utf16ToCp932(nativeOld).c_str()))
    FileError("File::writeU32");
}

void System::resizeIntegerParameters(uint32_t n) {
  if (n <= integerCount) return;
  auto* grown = new int32_t[n]();
  for (uint32_t i = 0; i < integerCount; ++i) grown[i] = integers[i];
  delete[] integers;
  integers = grown;
  integerCount = n;
}

void System::resizeStringParameters(uint32_t n) {
  if (n <= stringCount) return;
  auto** grown = new TSL_ARRAY*[n];
  for (uint32_t i = 0; i < stringCount; ++i) grown[i] = strings[i];
  for (uint32_t i = stringCount; i < n; ++i) grown[i] = NewString();
  delete[] strings;
  strings = grown;
  stringCount = n;
}

void System::update() {
  if (window) tslMswWindowPump(window);
  if (net) {
    pollLounge();
    net->task();
  } else if (window && window->closeRequested) {
    window->closeRequested = 0;
    flags |= kSystemQuit;
  }
  // Closes asked for from outside the window: a signal, or a frame budget of the run.
  const uint32_t budget = gCloseAfterFrames;
  if (budget && ++gFramesSeen >= budget) gCloseRequested = true;
  if (gCloseRequested) flags |= kSystemQuit;
  if (inputTable) inputTable->update();
  if (registry) registry->collectGarbageStep();
}

void System::pollLounge() {
  // In lounge mode whether or not a network object exists: the lounge connection polls here while
  // it waits, before there is one.
  if (!config || !config->loungeMode) return;
  bool quit = false;
  loungePollPipe(int(config->loungePipe), &quit);
  if (quit) flags |= kSystemQuit;
}

void System::resetRenderer() {
  if (bgm) bgm->stop();
  renderer.Reset();
  renderer.Create();
  (gRendererBuilder ? gRendererBuilder : &systemBuildRenderer)(this, renderer.Get());
  if (LSeManager* se = renderer->seManager) {
    se->SetTypeCount();
    for (uint32_t i = 0; i < 3; ++i) se->configureTypeSetting(i, volumes[i]);
  }
}

void System::run() {
  while (nextEngine) {
    currentEngine = nextEngine;
    nextEngine = nullptr;
    currentEngine->run();
    delete currentEngine;
    currentEngine = nullptr;
    resetRenderer();
  }
}

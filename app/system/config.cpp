// The configuration.
#include "app/system/config.h"

#include <cstring>
#include <string>

#include "app/script/file.h"
#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "base/lerr.h"
#include "framework/msw_input.h"
#include "framework/tsl_core.h"
#include "framework/tsl_startup.h"
#include "framework/tsl_string.h"

namespace {

std::u16string gCommandLine;
bool gDisplay = false;
bool gCancelled = false;

constexpr char16_t kFullWidthEquals = u'＝';

// One token of at most 128 characters; an "=" (or full-width one) after it skips one more token.
const char16_t* ReadToken(const char16_t* s, char16_t (&token)[129]) {
  token[0] = 0;
  s = tslStrGetToken(s, token, 129, true);
  s = tslStrSkipBlank(s);
  if (*s == u'=' || *s == kFullWidthEquals) {
    s = tslStrSkipBlank(s + 1);
    s = tslStrGetToken(s, nullptr, 129, false);
    s = tslStrSkipBlank(s);
  }
  return s;
}

// The runtime's unsigned conversion with automatic base, its low 32 bits.
uint32_t ToUnsigned(const char16_t* t) {
  std::string ascii;
  for (const char16_t* p = t; *p && *p < 0x80; ++p) ascii.push_back(char(*p));
  return uint32_t(std::strtoull(ascii.c_str(), nullptr, 0));
}

void CopyCut(char16_t* dst, uint32_t capacity, const char16_t* src) {
  uint32_t i = 0;
  for (; src && src[i] && i + 1 < capacity; ++i) dst[i] = src[i];
  dst[i] = 0;
}

ConfigScriptRecord* RecordOf(HSQUIRRELVM v) {
  return static_cast<ConfigScriptRecord*>(scriptGetOwnerRecord(v)->firstOwner);
}

ConfigScriptRecord::Layout& LayoutOf(HSQUIRRELVM v, int32_t n) {
  if (n < 0 || n > 3) {
    tslReport(TSL_REPORT_ERROR, u"[%ls] Script Error: input layout out of range(%d)", u"", n);
    throw LExceptGame();
  }
  return RecordOf(v)->layouts[n];
}

int32_t globalGetGameVersion(HSQUIRRELVM v) { return int32_t(RecordOf(v)->gameVersion); }
void confSetGameTitle(HSQUIRRELVM v, const SQChar* s) {
  ConfigScriptRecord* r = RecordOf(v);
  CopyCut(r->title, r->titleCapacity, s);
}
void confSetLogHeader(HSQUIRRELVM v, const SQChar* s) { CopyCut(RecordOf(v)->logHeader, 128, s); }
void confSetInputType(HSQUIRRELVM v, int32_t n, const SQChar* s) { CopyCut(LayoutOf(v, n).type, 32, s); }
void confAddInputButton(HSQUIRRELVM v, int32_t n, const SQChar* s, int32_t flags, int32_t key) {
  ConfigScriptRecord::Layout& layout = LayoutOf(v, n);
  if (layout.count >= 16) {
    tslReport(TSL_REPORT_ERROR, u"[%ls] Script Error: too many input buttons(%d)", u"", n);
    throw LExceptGame();
  }
  ConfigScriptRecord::Button& b = layout.buttons[layout.count++];
  CopyCut(b.name, 16, s);
  b.flags = uint32_t(flags);
  b.key = uint32_t(key) & 0xFFu;
}
void confSetInputPadCount(HSQUIRRELVM v, int32_t n) { RecordOf(v)->padCount = uint32_t(n); }

}  // namespace

const TSL_MSW_VIDEOMODE kConfigModes[14] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
};

void appSetCommandLine(const char16_t* line) { gCommandLine = line ? line : u""; }
const char16_t* appGetCommandLine() { return gCommandLine.c_str(); }
void appSetDisplay(bool display) { gDisplay = display; }
bool appHasDisplay() { return gDisplay; }
bool configDialogCancelled() { return gCancelled; }

uint32_t ConfigScriptRecord::layoutCount() const {
  for (uint32_t i = 4; i > 0; --i)
    if (layouts[i - 1].type[0]) return i;
  return 0;
}

void configRegisterNatives(ScriptContext* context) {
  ScriptObject root = context->getRootTable();
  registerNative(root, u"globalGetGameVersion", &globalGetGameVersion);
  registerNative(root, u"confSetGameTitle", &confSetGameTitle);
  registerNative(root, u"confSetLogHeader", &confSetLogHeader);
  registerNative(root, u"confSetInputType", &confSetInputType);
  registerNative(root, u"confAddInputButton", &confAddInputButton);
  registerNative(root, u"confSetInputPadCount", &confSetInputPadCount);
}

int Config::parseCommandLine(const char16_t* line) {
  char16_t token[129];
  const char16_t* s = tslStrSkipBlank(line ? line : u"");
  s = ReadToken(s, token);
  if (tslStrEqual(token, u"--lounge")) loungeMode = 1;
  if (*s) {
    s = ReadToken(s, token);
    loungePipe = ToUnsigned(token);
  }
  if (*s) {
    s = ReadToken(s, token);
    secondPipe = ToUnsigned(token);
  }
  return (loungeMode && (loungePipe == 0 || secondPipe == 0)) ? 1 : 0;
}

int Config::init() {
  gCancelled = false;
  if (parseCommandLine(appGetCommandLine())) return 1;

  {
    File ver;
    ver.create(1, u"ver", 0);
    gameVersion = ver.readU32();
    tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] game version is \"%u\"", "Config::init", gameVersion);
  }

  ConfigScriptRecord record;
  record.gameVersion = gameVersion;
  record.title = title;
  {
    ScriptRegistry registry;
    ScriptContext* context = ScriptContext::create(&registry);
    configRegisterNatives(context);
    context->runFile(u"sys/config", &record, nullptr, false);
    ScriptContext::destroy(context);
  }

  TSL_MSW_INPUTTYPE types[4];
  TSL_MSW_INPUTBUTTON buttons[4][16];
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t j = 0; j < record.layouts[i].count; ++j) {
      const ConfigScriptRecord::Button& b = record.layouts[i].buttons[j];
      buttons[i][j] = {b.name, b.flags, b.key};
    }
    types[i] = {record.layouts[i].type, buttons[i], record.layouts[i].count};
  }
  const TSL_MSW_CONFIGINFO info{105,     title,          record.logHeader, &video, kConfigModes, 14, 1024,
                                &input,  types,          record.layoutCount(), record.padCount};
  const bool show = !loungeMode && appHasDisplay();
  if (tslFailed(tslMswConfigRun(&info, show))) {
    gCancelled = true;
    return 1;
  }

  if (!tslMswDirect3D)
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] Direct3D9がインストールされていません。", "Config::init");
  if (!(video.flags & 1))
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] 有効なグラフィックチップが見つかりません。", "Config::init");
  if (!tslMswDirectInput)
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] DirectInput8がインストールされていません。", "Config::init");
  return 0;
}

bool Config::readLoungeData(void* record) {
  if (!loungeMode) return false;
  LoungeRecord r;
  if (!loungeReadRecord(int(loungePipe), &r)) return false;
  std::memcpy(record, r.bytes, kLoungeRecordSize);
  return true;
}

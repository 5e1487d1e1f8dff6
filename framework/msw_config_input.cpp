// The controller settings: the attached controllers found for the dialog, the defaults, the
// [Config] keys, and the controller page of the configuration dialog.
#include <cstring>

#include "framework/msw_config.h"
#include "framework/msw_input.h"
#include "framework/tsl_format.h"
#include "platform/dinput/dinput.h"
#include "platform/sys/profile.h"

namespace {

constexpr char16_t kSection[] = u"Config";
constexpr char16_t kCaption[] = u"Controller setting";

void WriteUInt(const char16_t* key, uint32_t v, const std::string& ini) {
  char16_t text[16];
  tslStrPrintf(text, 16, u"%u", v);
  sys::WritePrivateProfileString(kSection, key, text, ini);
}

uint32_t ReadUInt(const char16_t* key, uint32_t def, const std::string& ini) {
  return static_cast<uint32_t>(sys::GetPrivateProfileInt(kSection, key, static_cast<int32_t>(def), ini));
}

struct EnumContext {
  TSL_MSW_CONFIGSTATE* st;
};

bool OnObject(const dinput::ObjectInstance& o, void* context) {
  auto* d = static_cast<TSL_MSW_CONFIGDEVICE*>(context);
  int axis = -1;
  switch (o.kind) {
    case dinput::ObjectKind::kXAxis: axis = 0; break;
    case dinput::ObjectKind::kYAxis: axis = 1; break;
    case dinput::ObjectKind::kZAxis: axis = 2; break;
    case dinput::ObjectKind::kRxAxis: axis = 3; break;
    case dinput::ObjectKind::kRyAxis: axis = 4; break;
    case dinput::ObjectKind::kRzAxis: axis = 5; break;
    case dinput::ObjectKind::kPov: {
      // Each point-of-view controller takes the next four rows; past the fourth there are none.
      const uint32_t offset = 32 + 4 * (d->povCount / 4);
      uint32_t marked = 0;
      for (uint32_t r = 0; r < 16; ++r)
        if (tslMswPovTable[r].offset == offset) {
          d->povPresent[r] = 1;
          ++marked;
        }
      d->povCount += marked;
      return true;
    }
    case dinput::ObjectKind::kButton:
      if (d->buttonCount < 32) d->buttonPresent[d->buttonCount++] = 1;
      return true;
    default:
      return true;
  }
  for (uint32_t r = static_cast<uint32_t>(axis) * 2; r < static_cast<uint32_t>(axis) * 2 + 2; ++r)
    if (!d->axisPresent[r]) {
      d->axisPresent[r] = 1;
      ++d->axisCount;
    }
  return true;
}

bool OnDevice(const dinput::DeviceInstance& inst, void* context) {
  TSL_MSW_CONFIGSTATE* st = static_cast<EnumContext*>(context)->st;
  TSL_GUID g;
  std::memcpy(g.bytes, inst.instance.bytes, 16);
  dinput::Device* dev = _inputCreatePadDevice(g, st->window);
  if (!dev) return true;
  dinput::Caps caps;
  if (dinput::Failed(dev->GetCapabilities(&caps))) {
    dev->Release();
    return true;
  }
  auto d = std::make_unique<TSL_MSW_CONFIGDEVICE>();
  d->instance = g;
  d->productName = inst.productName;
  d->device = dev;
  if (dinput::Failed(dev->EnumObjects(OnObject, d.get()))) {
    dev->Release();
    return true;
  }
  d->total = d->buttonCount + d->povCount + d->axisCount;
  dev->Unacquire();
  for (uint32_t r = 0; r < 12; ++r) {
    int32_t lo = 0, hi = 0;
    if (!dinput::Failed(dev->GetRange(tslMswAxisTable[r].offset, &lo, &hi))) {
      d->low[r] = lo + (hi - lo) / 4;
      d->high[r] = hi - (hi - lo) / 4;
    }
  }
  st->devices.push_back(std::move(d));
  return true;
}

}  // namespace

std::u16string _inputCodeText(uint32_t code) {
  char16_t text[21];
  if (code >= TSL_MSW_CODE_AXIS && code < TSL_MSW_CODE_POV)
    tslStrPrintf(text, 21, u"方向%u", code);
  else if (code >= TSL_MSW_CODE_POV && code < TSL_MSW_CODE_BUTTON)
    tslStrPrintf(text, 21, u"視点%u", code - 12);
  else if (code >= TSL_MSW_CODE_BUTTON && code <= TSL_MSW_CODE_LAST)
    tslStrPrintf(text, 21, u"ボタン%u", code - 28);
  else
    return u"なし";
  return text;
}

std::u16string _inputKeyName(dinput::Device* keyboard, uint32_t key) {
  if (!keyboard) return u"unknown";
  keyboard->Unacquire();
  char16_t name[260];
  if (dinput::Failed(keyboard->GetKeyName(key, name, 260))) return u"unknown";
  return name;
}

void _inputSetKeyType(TSL_MSW_INPUTINFO* s, uint32_t t, const TSL_MSW_CONFIGINFO* info) {
  s->keyType = 0;
  std::memset(s->keys, 0, sizeof s->keys);
  if (t >= info->inputTypeCount) return;
  s->keyType = t;
  const TSL_MSW_INPUTTYPE& type = info->inputTypes[t];
  for (uint32_t i = 0; i < type.count && i < 16; ++i) s->keys[i] = type.buttons[i].defaultKey;
}

void _inputSetPadType(uint32_t pad, uint32_t t, TSL_MSW_INPUTINFO* s, const TSL_MSW_CONFIGINFO* info) {
  s->padPresent[pad] = 0;
  std::memset(s->padCode[pad], 0, sizeof s->padCode[pad]);
  std::memset(s->padAnalog[pad], 0, sizeof s->padAnalog[pad]);
  s->padType[pad] = t < info->inputTypeCount ? t : 0;
}

void _inputSetDefault(const TSL_MSW_CONFIGINFO* info) {
  TSL_MSW_INPUTINFO* s = info->input;
  if (!s) return;
  _inputSetKeyType(s, 0, info);
  for (uint32_t p = 0; p < 4; ++p) _inputSetPadType(p, 0, s, info);
}

TSL_MSW_CONFIGDEVICE* _inputFindDevice(TSL_MSW_CONFIGSTATE* st, const TSL_GUID& instance) {
  for (auto& d : st->devices)
    if (std::memcmp(d->instance.bytes, instance.bytes, 16) == 0) return d.get();
  return nullptr;
}

TSL_MSW_CONFIGDEVICE* _inputGetPadDevice(TSL_MSW_CONFIGSTATE* st, const TSL_MSW_INPUTINFO* s, uint32_t pad) {
  if (pad > 3 || !(s->padPresent[pad] & 1)) return nullptr;
  return _inputFindDevice(st, s->padInstance[pad]);
}

void _inputLoadSetting(TSL_MSW_CONFIGSTATE* st) {
  const TSL_MSW_CONFIGINFO* info = st->info;
  TSL_MSW_INPUTINFO* s = info->input;
  if (!s) return;
  const std::string& ini = st->iniPath;
  _inputSetDefault(info);
  if (!tslMswDirectInput) {
    _tslMswConfigMessage(u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。", kCaption);
    return;
  }
  char16_t key[40];
  const uint32_t keyType = ReadUInt(u"inputKeyType", info->inputTypeCount, ini);
  if (keyType < info->inputTypeCount) {
    s->keyType = keyType;
    const TSL_MSW_INPUTTYPE& type = info->inputTypes[keyType];
    for (uint32_t i = 0; i < type.count && i < 16; ++i) {
      tslStrPrintf(key, 40, u"inputKey%u", i);
      const uint32_t k = ReadUInt(key, type.buttons[i].defaultKey, ini);
      s->keys[i] = k > 255 ? type.buttons[i].defaultKey : k;
    }
  }
  bool missing = false;
  for (uint32_t p = 0; p < info->padCount && p < 4; ++p) {
    char16_t text[129];
    tslStrPrintf(key, 40, u"inputPad%uInstance", p);
    sys::GetPrivateProfileString(kSection, key, u"", text, 129, ini);
    if (text[0] == 0) continue;
    const TSL_GUID g = _tslMswGuidFromText(text);
    tslStrPrintf(key, 40, u"inputPad%uType", p);
    const uint32_t t = ReadUInt(key, info->inputTypeCount, ini);
    if (!_inputFindDevice(st, g) || t >= info->inputTypeCount) {
      missing = true;
      continue;
    }
    s->padPresent[p] = 1;
    s->padInstance[p] = g;
    s->padType[p] = t;
    const TSL_MSW_INPUTTYPE& type = info->inputTypes[t];
    for (uint32_t j = 0; j < type.count && j < 16; ++j) {
      tslStrPrintf(key, 40, u"inputPad%uButton%u", p, j);
      uint32_t code = ReadUInt(key, 0, ini);
      if (code > TSL_MSW_CODE_LAST) code = 0;
      s->padCode[p][j] = code;
      if (code != 0) {
        tslStrPrintf(key, 40, u"inputPad%uButton%uFlag", p, j);
        s->padAnalog[p][j] = ReadUInt(key, 0, ini);
      }
    }
  }
  if (missing) _tslMswConfigMessage(u"前回使用したコントローラが見つかりませんでした。", kCaption);
}

void _inputSaveSetting(TSL_MSW_CONFIGSTATE* st) {
  const TSL_MSW_CONFIGINFO* info = st->info;
  const TSL_MSW_INPUTINFO* s = info->input;
  if (!s) return;
  const std::string& ini = st->iniPath;
  char16_t key[40];
  WriteUInt(u"inputKeyType", s->keyType, ini);
  for (uint32_t i = 0; i < 16; ++i) {
    tslStrPrintf(key, 40, u"inputKey%u", i);
    WriteUInt(key, s->keys[i], ini);
  }
  for (uint32_t p = 0; p < info->padCount && p < 4; ++p) {
    tslStrPrintf(key, 40, u"inputPad%uInstance", p);
    sys::WritePrivateProfileString(kSection, key, u"", ini);
    if (!(s->padPresent[p] & 1)) continue;
    sys::WritePrivateProfileString(kSection, key, _tslMswGuidToText(s->padInstance[p]).c_str(), ini);
    tslStrPrintf(key, 40, u"inputPad%uType", p);
    WriteUInt(key, s->padType[p], ini);
    for (uint32_t j = 0; j < 16; ++j) {
      tslStrPrintf(key, 40, u"inputPad%uButton%u", p, j);
      WriteUInt(key, s->padCode[p][j], ini);
      tslStrPrintf(key, 40, u"inputPad%uButton%uFlag", p, j);
      WriteUInt(key, s->padAnalog[p][j], ini);
    }
  }
}

void _inputCreatePage(TSL_MSW_CONFIGSTATE* st) {
  if (!st->info->input) return;
  st->keyboard = _inputCreateKeyboardDevice(st->window);
  st->devices.clear();
  if (tslMswDirectInput) {
    EnumContext ctx{st};
    tslMswDirectInput->EnumDevices(dinput::kClassGameController, OnDevice, &ctx);
  }
  auto& c = st->controls;
  c[TSL_MSW_CTL_KEY_LABEL].text = u"キーボード";
  c[TSL_MSW_CTL_KEY_BUTTON].text = u"設定";
  c[TSL_MSW_CTL_KEY_NOTE].text = u"（コントローラ1として機能します）";
  for (uint32_t p = 0; p < st->info->padCount && p < 4; ++p) {
    char16_t label[32];
    tslStrPrintf(label, 32, u"コントローラ%u", p + 1);
    c[TSL_MSW_CTL_PAD_LABEL + p].text = label;
    c[TSL_MSW_CTL_PAD_BUTTON + p].text = u"設定";
  }
}

void _inputShowPage(TSL_MSW_CONFIGSTATE* st) {
  const TSL_MSW_INPUTINFO* s = st->info->input;
  if (!s) return;
  auto& c = st->controls;
  c[TSL_MSW_CTL_KEY_LABEL].visible = c[TSL_MSW_CTL_KEY_BUTTON].visible = c[TSL_MSW_CTL_KEY_NOTE].visible = true;
  for (uint32_t p = 0; p < st->info->padCount && p < 4; ++p) {
    c[TSL_MSW_CTL_PAD_LABEL + p].visible = c[TSL_MSW_CTL_PAD_EDIT + p].visible = true;
    c[TSL_MSW_CTL_PAD_BUTTON + p].visible = true;
    const TSL_MSW_CONFIGDEVICE* d = _inputGetPadDevice(st, s, p);
    c[TSL_MSW_CTL_PAD_EDIT + p].text = d ? d->productName : u"なし";
  }
}

bool _inputOnCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control) {
  if (!st->info->input || code != TSL_MSW_CMD_CLICKED) return false;
  if (control == TSL_MSW_CTL_KEY_BUTTON) {
    _inputSettingsRun(TSL_MSW_KEYBOARD, st);
    _inputShowPage(st);
  } else if (control >= TSL_MSW_CTL_PAD_BUTTON && control < TSL_MSW_CTL_PAD_BUTTON + 4 &&
             control - TSL_MSW_CTL_PAD_BUTTON < st->info->padCount) {
    _inputSettingsRun(control - TSL_MSW_CTL_PAD_BUTTON, st);
    _inputShowPage(st);
  }
  return false;  // passed on, as the tab control's own procedure expects
}

void _inputReleaseDevices(TSL_MSW_CONFIGSTATE* st) {
  for (auto& d : st->devices)
    if (d->device) d->device->Release();
  st->devices.clear();
  if (st->keyboard) st->keyboard->Release();
  st->keyboard = nullptr;
}

// The two sub-dialogs of the controller page: the settings dialog of the keyboard or a pad, which
// works on a copy of the controller setting, and the capture dialog, which waits for the key,
// control or controller to assign. Automatic assignment for a newly chosen controller.
#include <cstring>

#include "framework/msw_config.h"
#include "framework/msw_input.h"
#include "framework/tsl_format.h"
#include "platform/dinput/dinput.h"

namespace {

const TSL_MSW_INPUTTYPE* TypeOf(const TSL_MSW_CONFIGINFO* info, uint32_t t) {
  return t < info->inputTypeCount ? &info->inputTypes[t] : nullptr;
}

bool IsRequired(const TSL_MSW_INPUTBUTTON& b) { return (b.flags & TSL_MSW_INPUTBUTTON_OPTIONAL) == 0; }

int32_t AxisAt(const uint8_t* state, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, state + offset, 4);
  return v;
}

uint32_t PovAt(const uint8_t* state, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, state + offset, 4);
  return v;
}

bool Centred(uint32_t pov) { return (pov & 0xFFFFu) == 0xFFFFu; }

// The code of the last control of a controller that moved between two states, 0 for none: axes
// in row order, then POV rows, then buttons, later findings winning.
uint32_t Moved(const TSL_MSW_CONFIGDEVICE& d, const uint8_t* prev, const uint8_t* now) {
  uint32_t code = 0;
  for (uint32_t r = 0; r < 12; ++r) {
    if (!d.axisPresent[r]) continue;
    const int32_t p = AxisAt(prev, tslMswAxisTable[r].offset), c = AxisAt(now, tslMswAxisTable[r].offset);
    if (tslMswAxisTable[r].direction == 1 ? (c <= d.low[r] && d.low[r] < p) : (c >= d.high[r] && d.high[r] > p))
      code = TSL_MSW_CODE_AXIS + r;
  }
  for (uint32_t r = 0; r < 16; ++r) {
    if (!d.povPresent[r]) continue;
    const uint32_t p = PovAt(prev, tslMswPovTable[r].offset), c = PovAt(now, tslMswPovTable[r].offset);
    if (Centred(p) && !Centred(c) && _inputPovInDirection(c, tslMswPovTable[r].direction)) code = TSL_MSW_CODE_POV + r;
  }
  for (uint32_t b = 0; b < 32; ++b) {
    if (!d.buttonPresent[b]) continue;
    if ((now[48 + b] & 0x80) && !(prev[48 + b] & 0x80)) code = TSL_MSW_CODE_BUTTON + b;
  }
  return code;
}

// Whether anything of a controller was pressed between two states (a POV counts when it leaves
// the centre in any direction).
bool Pressed(const TSL_MSW_CONFIGDEVICE& d, const uint8_t* prev, const uint8_t* now) {
  for (uint32_t r = 0; r < 12; ++r) {
    if (!d.axisPresent[r]) continue;
    const int32_t p = AxisAt(prev, tslMswAxisTable[r].offset), c = AxisAt(now, tslMswAxisTable[r].offset);
    if (tslMswAxisTable[r].direction == 1 ? (c <= d.low[r] && d.low[r] < p) : (c >= d.high[r] && d.high[r] > p))
      return true;
  }
  for (uint32_t r = 0; r < 16; r += 4) {
    if (!d.povPresent[r]) continue;
    if (Centred(PovAt(prev, tslMswPovTable[r].offset)) && !Centred(PovAt(now, tslMswPovTable[r].offset))) return true;
  }
  for (uint32_t b = 0; b < 32; ++b)
    if (d.buttonPresent[b] && (now[48 + b] & 0x80) && !(prev[48 + b] & 0x80)) return true;
  return false;
}

void SetCoop(dinput::Device* d, void* window, uint32_t flags) {
  if (!d || !window) return;
  d->Unacquire();  // the level can only change while the device is not acquired
  d->SetCooperativeLevel(window, flags);
}

constexpr uint32_t kKeyboardCoop = dinput::kCoopNonExclusive | dinput::kCoopBackground;
constexpr uint32_t kPadCoop = dinput::kCoopExclusive | dinput::kCoopBackground;

}  // namespace

// ---- Automatic assignment -------------------------------------------------------------------------

void _inputAutoAssign(TSL_MSW_INPUTINFO* s, uint32_t pad, const TSL_MSW_INPUTTYPE& type, const TSL_MSW_CONFIGDEVICE& d) {
  bool axisUsed[12] = {}, povUsed[16] = {}, buttonUsed[32] = {};
  auto take = [](const uint8_t* present, bool* used, uint32_t n, uint32_t base) -> uint32_t {
    for (uint32_t i = 0; i < n; ++i)
      if (present[i] && !used[i]) {
        used[i] = true;
        return base + i;
      }
    return 0;
  };
  auto axis = [&] { return take(d.axisPresent, axisUsed, 12, TSL_MSW_CODE_AXIS); };
  auto pov = [&] { return take(d.povPresent, povUsed, 16, TSL_MSW_CODE_POV); };
  auto button = [&] { return take(d.buttonPresent, buttonUsed, 32, TSL_MSW_CODE_BUTTON); };
  const uint32_t count = type.count < 16 ? type.count : 16;
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      if (s->padCode[pad][i] != 0) continue;
      const TSL_MSW_INPUTBUTTON& b = type.buttons[i];
      const bool direction = (b.flags & TSL_MSW_INPUTBUTTON_DIRECTION) != 0;
      if ((pass == 0 || pass == 1) && !IsRequired(b)) continue;
      if ((pass == 0 || pass == 2) && !direction) continue;
      uint32_t code;
      if (pass == 0 || pass == 2) {
        code = axis();
        if (!code) code = pov();
        if (!code) code = button();
      } else {
        code = button();
        if (!code) code = pov();
        if (!code) code = axis();
      }
      s->padCode[pad][i] = code;
    }
  }
}

void _inputPromoteRequired(TSL_MSW_INPUTINFO* s, uint32_t pad, const TSL_MSW_INPUTTYPE& type, uint32_t excluded) {
  const uint32_t count = type.count < 16 ? type.count : 16;
  for (;;) {
    int req = -1, opt = -1;
    for (uint32_t i = 0; i < count; ++i) {
      if (IsRequired(type.buttons[i]) && s->padCode[pad][i] == 0) req = static_cast<int>(i);
      if (!IsRequired(type.buttons[i]) && i != excluded && s->padCode[pad][i] != 0) opt = static_cast<int>(i);
    }
    if (req < 0 || opt < 0) return;
    s->padCode[pad][req] = s->padCode[pad][opt];
    s->padCode[pad][opt] = 0;
  }
}

// ---- Settings dialog -------------------------------------------------------------------------------

void _inputSettingsOpen(TSL_MSW_INPUTSETTINGS* s, TSL_MSW_CONFIGSTATE* st, uint32_t which) {
  const TSL_MSW_CONFIGINFO* info = st->info;
  s->state = st;
  s->which = which;
  s->copy = *info->input;
  s->closed = false;
  const bool keyboard = which == TSL_MSW_KEYBOARD;
  char16_t caption[40];
  if (keyboard)
    tslStrPrintf(caption, 40, u"キーボードの設定");
  else
    tslStrPrintf(caption, 40, u"コントローラ%uの設定", which + 1);
  s->caption = caption;
  auto& c = s->controls;
  for (auto& ctl : c) ctl = TSL_MSW_CONFIGCONTROL{};
  c[TSL_MSW_SET_OK].text = u"OK";
  c[TSL_MSW_SET_CANCEL].text = u"キャンセル";
  c[TSL_MSW_SET_OK].visible = c[TSL_MSW_SET_CANCEL].visible = true;
  s->hasTypeList = info->inputTypeCount >= 2;
  if (s->hasTypeList) {
    c[TSL_MSW_SET_TYPE_LABEL].text = u"入力方法の種類";
    c[TSL_MSW_SET_TYPE_LABEL].visible = c[TSL_MSW_SET_TYPE_LIST].visible = true;
    for (uint32_t t = 0; t < info->inputTypeCount; ++t)
      c[TSL_MSW_SET_TYPE_LIST].items.push_back(TSL_MSW_CONFIGITEM{info->inputTypes[t].name, t});
  }
  c[TSL_MSW_SET_CONTROLLER_LABEL].visible = true;
  if (keyboard) {
    c[TSL_MSW_SET_CONTROLLER_LABEL].text = u"キーボードはコントローラ1として機能します。";
  } else {
    c[TSL_MSW_SET_CONTROLLER_LABEL].text = u"使用するコントローラ";
    c[TSL_MSW_SET_CONTROLLER_EDIT].visible = c[TSL_MSW_SET_CONTROLLER_BUTTON].visible = true;
    c[TSL_MSW_SET_CONTROLLER_BUTTON].text = u"設定";
  }
  c[TSL_MSW_SET_BUTTONS_LABEL].text = u"使用するボタン\r\n(*印は必須ボタンです)";
  c[TSL_MSW_SET_BUTTONS_LABEL].visible = true;
  s->type = keyboard ? s->copy.keyType : s->copy.padType[which];
  _inputSettingsSelectType(s, s->type, true);
  _inputSettingsRefresh(s);
}

void _inputSettingsSelectType(TSL_MSW_INPUTSETTINGS* s, uint32_t t, bool force) {
  const TSL_MSW_CONFIGINFO* info = s->state->info;
  if (info->inputTypeCount < 2)
    t = 0;
  else if (t >= info->inputTypeCount)
    t = info->inputTypeCount - 1;
  if (!force && t == s->type) return;
  const TSL_MSW_INPUTTYPE* type = TypeOf(info, t);
  s->required = 0;
  if (type)
    for (uint32_t i = 0; i < type->count && i < 16; ++i)
      if (IsRequired(type->buttons[i])) ++s->required;
  if (t != s->type) {
    if (s->which == TSL_MSW_KEYBOARD)
      _inputSetKeyType(&s->copy, t, info);
    else
      _inputSetPadType(s->which, t, &s->copy, info);
  }
  s->type = t;
  const uint32_t count = type ? (type->count < 16 ? type->count : 16) : 0;
  for (uint32_t i = 0; i < 16; ++i) {
    TSL_MSW_CONFIGCONTROL& b = s->controls[TSL_MSW_SET_ROW_BUTTON + i];
    TSL_MSW_CONFIGCONTROL& e = s->controls[TSL_MSW_SET_ROW_EDIT + i];
    b.visible = e.visible = i < count;
    if (i < count) b.text = std::u16string(type->buttons[i].name) + (IsRequired(type->buttons[i]) ? u"*" : u"");
  }
}

void _inputSettingsRefresh(TSL_MSW_INPUTSETTINGS* s) {
  TSL_MSW_CONFIGSTATE* st = s->state;
  const TSL_MSW_CONFIGINFO* info = st->info;
  auto& c = s->controls;
  TSL_MSW_CONFIGCONTROL& list = c[TSL_MSW_SET_TYPE_LIST];
  for (size_t i = 0; i < list.items.size(); ++i)
    if (list.items[i].data == s->type) list.selected = static_cast<int>(i);
  const TSL_MSW_INPUTTYPE* type = TypeOf(info, s->type);
  const uint32_t count = type ? (type->count < 16 ? type->count : 16) : 0;
  if (s->which == TSL_MSW_KEYBOARD) {
    for (uint32_t i = 0; i < count; ++i) {
      c[TSL_MSW_SET_ROW_BUTTON + i].enabled = st->keyboard != nullptr;
      c[TSL_MSW_SET_ROW_EDIT + i].text = st->keyboard ? _inputKeyName(st->keyboard, s->copy.keys[i]) : u"なし";
    }
    return;
  }
  const TSL_MSW_CONFIGDEVICE* d = _inputGetPadDevice(st, &s->copy, s->which);
  c[TSL_MSW_SET_CONTROLLER_EDIT].text = d ? d->productName : u"なし";
  for (uint32_t i = 0; i < count; ++i) {
    if (d) {
      c[TSL_MSW_SET_ROW_BUTTON + i].enabled = IsRequired(type->buttons[i]) || s->required < d->total;
      std::u16string text = _inputCodeText(s->copy.padCode[s->which][i]);
      if (s->copy.padAnalog[s->which][i] & 1) text += u"(アナログ)";
      c[TSL_MSW_SET_ROW_EDIT + i].text = text;
    } else {
      c[TSL_MSW_SET_ROW_BUTTON + i].enabled = false;
      c[TSL_MSW_SET_ROW_EDIT + i].text = u"なし";
    }
  }
}

void _inputSettingsCommand(TSL_MSW_INPUTSETTINGS* s, uint32_t code, uint32_t control) {
  const TSL_MSW_CONFIGINFO* info = s->state->info;
  auto& list = s->controls[TSL_MSW_SET_TYPE_LIST];
  if (code == TSL_MSW_CMD_SELCHANGE && control == TSL_MSW_SET_TYPE_LIST) {
    if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
      _inputSettingsSelectType(s, list.items[static_cast<size_t>(list.selected)].data, false);
    _inputSettingsRefresh(s);
    return;
  }
  if (code != TSL_MSW_CMD_CLICKED) return;
  if (control == TSL_MSW_SET_CONTROLLER_BUTTON && s->which != TSL_MSW_KEYBOARD) {
    _inputCaptureRun(s, TSL_MSW_CAPTURE_CONTROLLER);
    _inputSettingsRefresh(s);
  } else if (control >= TSL_MSW_SET_ROW_BUTTON && control < TSL_MSW_SET_ROW_BUTTON + 16) {
    const uint32_t row = control - TSL_MSW_SET_ROW_BUTTON;
    if (!s->controls[control].visible || !s->controls[control].enabled) return;
    _inputCaptureRun(s, row);
    _inputSettingsRefresh(s);
  } else if (control == TSL_MSW_SET_OK) {
    const TSL_MSW_INPUTTYPE* type = TypeOf(info, s->type);
    const uint32_t count = type ? (type->count < 16 ? type->count : 16) : 0;
    for (uint32_t i = count; i < 16; ++i) {
      if (s->which == TSL_MSW_KEYBOARD)
        s->copy.keys[i] = 0;
      else
        s->copy.padCode[s->which][i] = 0;
    }
    *info->input = s->copy;
    s->closed = true;
  } else if (control == TSL_MSW_SET_CANCEL) {
    s->closed = true;
  }
}

void _inputSettingsRun(uint32_t which, TSL_MSW_CONFIGSTATE* st) {
  if (!st->info->input || !st->view) return;
  TSL_MSW_INPUTSETTINGS s;
  _inputSettingsOpen(&s, st, which);
  st->view->RunSettings(&s);
}

// ---- Capture dialog --------------------------------------------------------------------------------

void _inputCaptureRun(TSL_MSW_INPUTSETTINGS* s, uint32_t row) {
  TSL_MSW_CONFIGVIEW* view = s->state->view;
  if (!view) return;
  TSL_MSW_INPUTCAPTURE c;
  c.settings = s;
  c.row = row;
  view->RunCapture(&c);
}

void _inputCaptureOpen(TSL_MSW_INPUTCAPTURE* c, TSL_MSW_INPUTSETTINGS* s, uint32_t row) {
  TSL_MSW_CONFIGSTATE* st = s->state;
  const TSL_MSW_INPUTTYPE* type = TypeOf(st->info, s->type);
  c->settings = s;
  c->row = row;
  c->closed = false;
  c->key = c->code = c->analog = 0;
  c->selected = nullptr;
  const bool keyboard = s->which == TSL_MSW_KEYBOARD;
  const uint32_t pad = s->which;
  auto& ctl = c->controls;
  for (auto& x : ctl) x = TSL_MSW_CONFIGCONTROL{};
  ctl[TSL_MSW_CAP_OK].text = u"OK";
  ctl[TSL_MSW_CAP_CANCEL].text = u"キャンセル";
  ctl[TSL_MSW_CAP_MESSAGE].visible = ctl[TSL_MSW_CAP_LABEL].visible = ctl[TSL_MSW_CAP_EDIT].visible = true;
  ctl[TSL_MSW_CAP_OK].visible = ctl[TSL_MSW_CAP_CANCEL].visible = true;
  char16_t msg[512];
  msg[0] = 0;
  if (row == TSL_MSW_CAPTURE_CONTROLLER) {
    c->caption = u"コントローラの設定";
    if (!keyboard && (s->copy.padPresent[pad] & 1)) c->selected = _inputGetPadDevice(st, &s->copy, pad);
    tslStrPrintf(msg, 512,
                 u"コントローラ%uとして使用するコントローラのボタンを押してください。\r\nコントローラ%uを使用しない場合、"
                 u"「コントローラを使わない」を押してください。\r\n(ボタン数が足りないコントローラなどは使用できません)\r\n",
                 pad + 1, pad + 1);
    ctl[TSL_MSW_CAP_LABEL].text = u"現在設定されているコントローラ";
    ctl[TSL_MSW_CAP_OPTIONAL].text = u"コントローラを使わない";
    ctl[TSL_MSW_CAP_OPTIONAL].visible = true;
  } else {
    c->caption = u"ボタンの設定";
    const char16_t* name = type && row < type->count ? type->buttons[row].name : u"";
    if (keyboard) {
      c->key = s->copy.keys[row];
      tslStrPrintf(msg, 512, u"「%ls」として使用するキーボードのキーを押してください。\r\n", name);
      ctl[TSL_MSW_CAP_LABEL].text = u"現在設定されているキー";
    } else {
      c->code = s->copy.padCode[pad][row];
      c->analog = s->copy.padAnalog[pad][row];
      ctl[TSL_MSW_CAP_LABEL].text = u"現在設定されているボタン";
      if (type && row < type->count && !IsRequired(type->buttons[row])) {
        tslStrPrintf(msg, 512,
                     u"「%ls」として使用するコントローラのボタンを押してください。\r\n「%ls」を使用しない場合、"
                     u"「このボタンを使わない」を押してください。\r\n",
                     name, name);
        ctl[TSL_MSW_CAP_OPTIONAL].text = u"このボタンを使わない";
        ctl[TSL_MSW_CAP_OPTIONAL].visible = true;
      } else {
        tslStrPrintf(msg, 512, u"「%ls」として使用するコントローラのボタンを押してください。\r\n", name);
      }
    }
  }
  ctl[TSL_MSW_CAP_MESSAGE].text = msg;
  _inputCaptureRefresh(c);
  // Take the devices this capture polls for its own window.
  if (row == TSL_MSW_CAPTURE_CONTROLLER) {
    for (auto& d : st->devices) {
      SetCoop(d->device, c->window, kPadCoop);
      std::memset(d->previous, 0, sizeof d->previous);
      _inputPollDevice(d->device, d->previous, sizeof d->previous);
    }
  } else if (keyboard) {
    std::memset(c->previousKeys, 0, sizeof c->previousKeys);
    if (st->keyboard) {
      SetCoop(st->keyboard, c->window, kKeyboardCoop);
      _inputPollDevice(st->keyboard, c->previousKeys, sizeof c->previousKeys);
    }
  } else {
    std::memset(c->previousPad, 0, sizeof c->previousPad);
    if (TSL_MSW_CONFIGDEVICE* d = _inputGetPadDevice(st, &s->copy, pad)) {
      SetCoop(d->device, c->window, kPadCoop);
      _inputPollDevice(d->device, c->previousPad, sizeof c->previousPad);
    }
  }
}

void _inputCaptureTick(TSL_MSW_INPUTCAPTURE* c) {
  TSL_MSW_INPUTSETTINGS* s = c->settings;
  TSL_MSW_CONFIGSTATE* st = s->state;
  if (c->row == TSL_MSW_CAPTURE_CONTROLLER) {
    bool any = false;
    for (auto& d : st->devices) {
      uint8_t now[80];
      if (!_inputPollDevice(d->device, now, sizeof now)) continue;
      if (Pressed(*d, d->previous, now)) {
        c->selected = d.get();
        any = true;
      }
      std::memcpy(d->previous, now, sizeof now);
    }
    if (any) _inputCaptureRefresh(c);
    return;
  }
  if (s->which == TSL_MSW_KEYBOARD) {
    uint8_t now[256];
    if (!_inputPollDevice(st->keyboard, now, sizeof now)) return;
    bool any = false;
    for (uint32_t k = 0; k < 256; ++k)
      if ((now[k] & 0x80) && !(c->previousKeys[k] & 0x80)) {
        c->key = k;
        any = true;
      }
    std::memcpy(c->previousKeys, now, sizeof now);
    if (any) _inputCaptureRefresh(c);
    return;
  }
  TSL_MSW_CONFIGDEVICE* d = _inputGetPadDevice(st, &s->copy, s->which);
  uint8_t now[80];
  if (!d || !_inputPollDevice(d->device, now, sizeof now)) return;
  const uint32_t code = Moved(*d, c->previousPad, now);
  std::memcpy(c->previousPad, now, sizeof now);
  if (code != 0) {
    c->code = code;
    c->analog = 0;
    _inputCaptureRefresh(c);
  }
}

void _inputCaptureRefresh(TSL_MSW_INPUTCAPTURE* c) {
  TSL_MSW_INPUTSETTINGS* s = c->settings;
  auto& ctl = c->controls;
  if (c->row == TSL_MSW_CAPTURE_CONTROLLER) {
    const bool short_ = c->selected && c->selected->total < s->required;
    ctl[TSL_MSW_CAP_EDIT].text = c->selected ? c->selected->productName : u"なし";
    ctl[TSL_MSW_CAP_OK].enabled = !short_;
    ctl[TSL_MSW_CAP_LABEL].text =
        short_ ? u"現在設定されているコントローラ(ボタンが足りません)" : u"現在設定されているコントローラ";
  } else if (s->which == TSL_MSW_KEYBOARD) {
    ctl[TSL_MSW_CAP_EDIT].text = _inputKeyName(s->state->keyboard, c->key);
  } else {
    ctl[TSL_MSW_CAP_EDIT].text = _inputCodeText(c->code);
  }
}

void _inputCaptureCommand(TSL_MSW_INPUTCAPTURE* c, uint32_t control) {
  TSL_MSW_INPUTSETTINGS* s = c->settings;
  TSL_MSW_CONFIGSTATE* st = s->state;
  const TSL_MSW_CONFIGINFO* info = st->info;
  const TSL_MSW_INPUTTYPE* type = TypeOf(info, s->type);
  const uint32_t count = type ? (type->count < 16 ? type->count : 16) : 0;
  TSL_MSW_INPUTINFO& x = s->copy;
  if (control == TSL_MSW_CAP_OPTIONAL) {
    if (!c->controls[TSL_MSW_CAP_OPTIONAL].visible) return;
    c->selected = nullptr;
    c->code = c->analog = 0;
    _inputCaptureRefresh(c);
    return;
  }
  if (control == TSL_MSW_CAP_CANCEL) {
    c->closed = true;
    return;
  }
  if (control != TSL_MSW_CAP_OK || !c->controls[TSL_MSW_CAP_OK].enabled) return;
  c->closed = true;
  if (c->row == TSL_MSW_CAPTURE_CONTROLLER) {
    const uint32_t pad = s->which;
    if (!c->selected || c->selected->total < s->required) {
      x.padPresent[pad] = 0;
      return;
    }
    for (uint32_t p = 0; p < info->padCount && p < 4; ++p)
      if (p != pad && (x.padPresent[p] & 1) && std::memcmp(x.padInstance[p].bytes, c->selected->instance.bytes, 16) == 0)
        x.padPresent[p] = 0;
    x.padPresent[pad] = 1;
    x.padInstance[pad] = c->selected->instance;
    x.padType[pad] = s->type;
    std::memset(x.padCode[pad], 0, sizeof x.padCode[pad]);
    std::memset(x.padAnalog[pad], 0, sizeof x.padAnalog[pad]);
    if (type) {
      _inputAutoAssign(&x, pad, *type, *c->selected);
      _inputPromoteRequired(&x, pad, *type, 16);
    }
    return;
  }
  const uint32_t row = c->row;
  if (s->which == TSL_MSW_KEYBOARD) {
    const uint32_t old = x.keys[row];
    for (uint32_t i = 0; i < count; ++i)
      if (i != row && x.keys[i] == c->key) x.keys[i] = old;
    x.keys[row] = c->key;
    return;
  }
  const uint32_t pad = s->which;
  if (c->code != 0) {
    c->analog = 0;
    // Only axis directions have in-between values, so only they can read as analog.
    if (type && row < count && (type->buttons[row].flags & TSL_MSW_INPUTBUTTON_ANALOG) &&
        c->code >= TSL_MSW_CODE_AXIS && c->code < TSL_MSW_CODE_POV && st->view &&
        st->view->AskYesNo(c->window,
                           u"選んだボタンはアナログ対応ですか？\r\n\r\n(アナログ非対応のコントローラで「アナログ対応」を選択"
                           u"した場合、\r\n 移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
                           u"ボタンの種類選択"))
      c->analog = 1;
    const uint32_t old = x.padCode[pad][row];
    for (uint32_t i = 0; i < count; ++i)
      if (i != row && x.padCode[pad][i] == c->code) x.padCode[pad][i] = old;
  }
  x.padCode[pad][row] = c->code;
  x.padAnalog[pad][row] = c->analog;
  if (type) _inputPromoteRequired(&x, pad, *type, row);
}

void _inputCaptureClose(TSL_MSW_INPUTCAPTURE* c) {
  TSL_MSW_CONFIGSTATE* st = c->settings->state;
  // Hand the devices back to the main dialog window.
  SetCoop(st->keyboard, st->window, kKeyboardCoop);
  for (auto& d : st->devices) SetCoop(d->device, st->window, kPadCoop);
  c->closed = true;
}

// Drawn message boxes: a modal dialog window with the text (wrapped at two thirds of the work
// area) and OK, or Yes and No, centred on its owner or on the screen.
#include <algorithm>
#include <string>

#include "platform/ui/controls_local.h"

namespace ui {

namespace {

struct Box {
  uint32_t type;
  int answer;
  Wnd* owner;
};

intptr_t BoxProc(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  Box* b = static_cast<Box*>(state);
  switch (msg) {
    case kMsgCommand:
      if (CommandCode(wParam) == kBnClicked) {
        const int id = static_cast<int>(CommandId(wParam));
        if (id == kIdOk || id == kIdYes || id == kIdNo) {
          b->answer = id;
          PostMessage(w, kMsgClose, 0, 0);
        }
      }
      return 0;
    case kMsgClose:
      // A Yes/No box must be answered: its close button does nothing until then.
      if (b->answer == 0) {
        if ((b->type & 0xF) == kMbYesNo) return 0;
        b->answer = kIdOk;
      }
      ShowWindow(w, false);
      PostQuitMessage(0);
      return 0;
    default: return DefProc(w, msg, wParam, lParam);
  }
}

}  // namespace

int RunMessageBox(Wnd* owner, const char16_t* text, const char16_t* caption, uint32_t type) {
  if (!DialogInit()) return (type & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  const detail::Metrics m = detail::GetMetrics();
  const int h = m.line;
  const Rect work = WorkArea();
  const bool yesNo = (type & 0xF) == kMbYesNo;
  const bool icon = (type & 0xF0) != 0;
  const int margin = h;
  const int iconSize = icon ? 2 * h + h / 2 : 0;
  const int maxText = std::max(10 * h, (work.right - work.left) * 2 / 3 - 2 * margin - iconSize);
  const std::u16string body = text ? text : u"";
  int tw = 0;
  const std::vector<std::u16string> lines = detail::WrapText(body, maxText);
  for (const std::u16string& l : lines) tw = std::max(tw, gdi::TextWidth(detail::GuiFont(), l));
  const int th = std::max(1, static_cast<int>(lines.size())) * h;
  const int bw = 6 * h, bh = 2 * h, gap = h / 2;
  const int buttons = yesNo ? 2 * bw + gap : bw;
  const int textLeft = margin + (icon ? iconSize + margin : 0);
  const int width = std::max(textLeft + tw + margin, buttons + 2 * margin);
  const int bodyH = std::max(th, iconSize);
  const int height = margin + bodyH + margin + bh + margin;

  Rect base = work;
  if (Wnd* o = TopLevel(owner); o && IsWindow(o) && IsVisible(o)) base = GetRect(o);
  const int x = base.left + ((base.right - base.left) - width) / 2;
  const int y = base.top + ((base.bottom - base.top) - height) / 2;

  Box box{type, 0, TopLevel(owner)};
  Wnd* w = CreateDialogWindow(caption ? caption : u"", x, y, width, height, box.owner, &BoxProc, &box, nullptr);
  if (!w) {
    DialogQuit();
    return yesNo ? kIdNo : kIdOk;
  }
  w->escapeCloses = true;
  if (icon) {
    const uint32_t kind = type & 0xF0;
    const char16_t* sign = kind == kMbIconInformation ? u"i" : kind == kMbIconQuestion ? u"?" : kind == kMbIconError ? u"×" : u"!";
    const uint32_t look = kind == kMbIconWarning ? detail::kStyleIconWarning
                          : kind == kMbIconError ? detail::kStyleIconError
                                                 : detail::kStyleIconInfo;
    CreateControl(Kind::kLabel, sign, kStyleVisible | look, margin, margin + (bodyH - iconSize) / 2, iconSize, iconSize, w,
                  0xFFFF);
  }
  CreateControl(Kind::kLabel, body.c_str(), kStyleVisible, textLeft, margin + (bodyH - th) / 2, tw, th, w, 0xFFFE);
  const int by = height - margin - bh;
  int bx = (width - buttons) / 2;
  Wnd* first = nullptr;
  if (yesNo) {
    first = CreateControl(Kind::kButton, u"はい(Y)", kStyleVisible, bx, by, bw, bh, w, kIdYes);
    CreateControl(Kind::kButton, u"いいえ(N)", kStyleVisible, bx + bw + gap, by, bw, bh, w, kIdNo);
  } else {
    first = CreateControl(Kind::kButton, u"OK", kStyleVisible, bx, by, bw, bh, w, kIdOk);
  }
  if (box.owner) EnableWindow(box.owner, false);
  ShowWindow(w, true);
  SetForeground(w);
  SetFocus(first);
  detail::CallMessageBoxHook(w);
  RunMessageLoop();
  if (box.owner && IsWindow(box.owner)) {
    EnableWindow(box.owner, true);
    SetForeground(box.owner);
  }
  DestroyWindow(w);
  DialogQuit();
  return box.answer;
}

namespace {

int ShowDrawn(void*, WindowHandle owner, const std::u16string& text, const std::u16string& caption, uint32_t style) {
  return RunMessageBox(FindDialog(owner), text.c_str(), caption.c_str(), style);
}

const MessageBoxBackend kDrawn{&ShowDrawn, nullptr};
bool g_installed = false;

}  // namespace

bool InstallDrawnMessageBoxes() {
  if (g_installed) return true;
  if (!DialogInit()) return false;
  if (std::string(VideoDriverName()) == "dummy" || std::string(VideoDriverName()).empty()) {
    DialogQuit();
    return false;
  }
  SetMessageBoxBackend(&kDrawn);
  g_installed = true;
  return true;
}

void RemoveDrawnMessageBoxes() {
  if (!g_installed) return;
  SetMessageBoxBackend(nullptr);
  g_installed = false;
  DialogQuit();
}

}  // namespace ui

#include "app/lounge/lounge_dialog.h"

#include <algorithm>
#include <vector>

#include "app/lounge/lounge.h"
#include "platform/ui/controls.h"

namespace {

// The dialogs alive, oldest first.
std::vector<ui::Wnd*>& Dialogs() {
  static std::vector<ui::Wnd*> dialogs;
  return dialogs;
}

intptr_t DialogProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void*) {
  switch (msg) {
    case ui::kMsgCommand:
      if (ui::CommandId(wParam) == kLoungeDialogCancel && ui::CommandCode(wParam) == ui::kBnClicked) {
        ui::PostQuitMessage(0);
        return 0;
      }
      break;
    case ui::kMsgClose:
      // Handled here: the wait step sees the quit message and ends the connection as a cancel.
      ui::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ui::DefProc(w, msg, wParam, lParam);
}

}  // namespace

ui::Wnd* loungeDialogCreate(uint32_t resource, const char16_t* caption, const char16_t* text, ui::Wnd* owner) {
  if (!ui::DialogInit()) return nullptr;
  const bool cancel = resource == kLoungeDialogWait;
  int textW = 0, textH = 0;
  ui::MeasureText(text, &textW, &textH);
  const int margin = 12;
  const int buttonW = 88, buttonH = std::max(24, ui::LineHeight() + 8);
  const int width = std::max(textW, 200) + 2 * margin;
  const int height = margin + textH + (cancel ? margin + buttonH : 0) + margin;
  const ui::Rect area = ui::WorkArea();
  const int x = area.left + std::max(0, (area.right - area.left - width) / 2);
  const int y = area.top + std::max(0, (area.bottom - area.top - height) / 2);
  ui::Wnd* d = ui::CreateDialogWindow(caption ? caption : u"", x, y, width, height, owner, &DialogProc, nullptr,
                                      nullptr);
  if (!d) {
    ui::DialogQuit();
    return nullptr;
  }
  ui::Wnd* label = ui::CreateControl(ui::Kind::kLabel, text, ui::kStyleVisible | ui::kStyleCentre, margin, margin,
                                     width - 2 * margin, textH, d, kLoungeDialogText);
  ui::Wnd* button = nullptr;
  if (cancel)
    button = ui::CreateControl(ui::Kind::kButton, u"キャンセル", ui::kStyleVisible, (width - buttonW) / 2,
                               margin + textH + margin, buttonW, buttonH, d, kLoungeDialogCancel);
  if (!label || (cancel && !button)) {
    ui::DestroyWindow(d);
    ui::DialogQuit();
    return nullptr;
  }
  ui::SetText(label, text);
  ui::ShowWindow(d, true);
  ui::SetForeground(d);
  Dialogs().push_back(d);
  return d;
}

void loungeDialogDestroy(ui::Wnd* dialog) {
  if (!dialog) return;
  auto& all = Dialogs();
  all.erase(std::remove(all.begin(), all.end(), dialog), all.end());
  ui::DestroyWindow(dialog);
  ui::DialogQuit();
}

ui::Wnd* loungeDialogWindow() { return Dialogs().empty() ? nullptr : Dialogs().back(); }
int loungeDialogCount() { return static_cast<int>(Dialogs().size()); }

// Inside the dialog layer: the window record, the sizes every control is drawn with (shared by
// the drawing and the layout check, so a text that passes the check is drawn whole), text layout.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/ui/controls.h"

namespace ui {

struct Wnd {
  Kind kind = Kind::kDialog;
  uint32_t id = 0;
  uint32_t style = 0;
  Rect rect{};  // in the parent's client area; screen position of the client area for a dialog
  Wnd* parent = nullptr;
  Wnd* owner = nullptr;
  std::vector<Wnd*> children;
  Proc proc = nullptr;
  void* state = nullptr;
  std::u16string text;
  bool visible = false;
  bool enabled = true;
  bool alive = true;

  // Dialog windows.
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
  std::vector<uint32_t> pixels;
  bool dirty = true;
  Wnd* lastFocus = nullptr;
  int mouseX = -1, mouseY = -1;  // the pointer as last reported over the dialog
  bool escapeCloses = false;  // Escape posts a close (message boxes)

  // Buttons and check boxes: held down by the mouse, the pointer still over it.
  bool pressed = false;
  bool checked = false;

  // Drop-down lists.
  struct Item {
    std::u16string text;
    intptr_t data;
  };
  std::vector<Item> items;
  int sel = -1;
  bool dropped = false;
  int dropFirst = 0;  // first item shown in the dropped list
  int dropHeight = 0;  // the height given at creation: field and list together

  // Tab controls.
  std::vector<std::u16string> tabs;
  int tabSel = -1;
  NotifyHeader notify{};

  // Edits.
  std::vector<std::u16string> lines;
  int firstLine = 0;
  int scrollX = 0;  // pixels the text is moved left (lines longer than the edit)
  int dragOffset = -1;  // pointer offset inside the scroll thumb while dragging it
};

namespace detail {

// A label drawn as a message box's icon: a coloured disc (or a triangle for a warning) behind its
// one-letter text.
constexpr uint32_t kStyleIconInfo = 0x1000;
constexpr uint32_t kStyleIconWarning = 0x2000;
constexpr uint32_t kStyleIconError = 0x4000;

gdi::Font* GuiFont();

// Sizes in pixels, all derived from the line height of the GUI font.
struct Metrics {
  int line;         // one line of text
  int border;       // 3D edges of buttons, edits and lists
  int padX;         // text inset from a control's edge
  int checkBox;     // the check box's square
  int checkGap;     // between the square and the text
  int tabHeader;    // height of the row of tabs
  int tabPadX;      // text inset on each side of a tab
  int fieldHeight;  // a drop-down list's field
  int arrowWidth;   // its drop button
  int scrollWidth;  // a vertical scroll bar
};
Metrics GetMetrics();

// Lines of a text as a label draws it in a box of the given width: broken at CR LF (or LF), and
// wrapped where a line is too wide, after a space in Latin text and otherwise between characters
// (never leaving closing punctuation at the start of a line).
std::vector<std::u16string> WrapText(std::u16string_view text, int width);
// An edit keeps the empty line after a final line break (its caret can go there); a label does not.
std::vector<std::u16string> SplitLines(std::u16string_view text, bool keepFinalEmpty = false);

// The tab row: each tab's width.
int TabWidth(const Wnd* tab, int index);
// The dropped list's rectangle in its dialog's client coordinates, and how many items it shows.
Rect DropRect(const Wnd* list, int* rows);
Rect ScrollBarRect(const Wnd* edit);
// The thumb of an edit's scroll bar (in the edit's coordinates); empty when all lines fit.
Rect ThumbRect(const Wnd* edit);
// How far an edit's text can move left: its longest line past the room it has, in pixels.
int EditMaxScrollX(const Wnd* edit);

// Draws the dialog window and its controls into its pixels.
void Paint(Wnd* dialog);
// Runs the message-box hook, when one is set.
void CallMessageBoxHook(Wnd* box);

}  // namespace detail
}  // namespace ui

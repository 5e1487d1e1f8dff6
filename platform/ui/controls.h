// Dialog windows and their controls, drawn by us into SDL2 windows with the packaged Japanese font:
// tab control, push button, label, check box, drop-down list, read-only edit (one line, or several
// with a vertical scroll bar). They are driven like the system's windows: every window has a
// procedure that receives messages (create, command with a notification code, notify, timer,
// close, destroy); messages are sent (called at once) or posted to one queue; a message loop gets
// and dispatches them until the quit message; a disabled window takes no input, which is how modal
// sub-windows keep their owner still.
//
// Input: the mouse clicks buttons, check boxes, tabs and list items, scrolls edits and lists; the
// keyboard moves the focus (Tab, Shift+Tab), presses the focused button or check box (Space,
// Enter), steps a focused list or tab control (arrows) and scrolls a focused edit. Without a
// display (SDL's dummy driver) everything works the same, drawn into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace ui {

struct Wnd;

// Messages, with their parameters.
constexpr uint32_t kMsgCreate = 0x0001;   // lParam: the creation parameter given to CreateDialogWindow
constexpr uint32_t kMsgDestroy = 0x0002;
constexpr uint32_t kMsgClose = 0x0010;    // the caption's close button, or a posted close
constexpr uint32_t kMsgQuit = 0x0012;     // wParam: exit code; ends GetMessage
constexpr uint32_t kMsgNotify = 0x004E;   // lParam: const NotifyHeader*
constexpr uint32_t kMsgCommand = 0x0111;  // wParam: MakeCommand(id, code); lParam: the control (Wnd*)
constexpr uint32_t kMsgTimer = 0x0113;    // wParam: timer id

// Notification codes.
constexpr uint32_t kBnClicked = 0;
constexpr uint32_t kCbnSelChange = 1;
constexpr uint32_t kTcnSelChange = static_cast<uint32_t>(-551);

constexpr uintptr_t MakeCommand(uint32_t id, uint32_t code) { return (id & 0xFFFFu) | ((code & 0xFFFFu) << 16); }
constexpr uint32_t CommandId(uintptr_t wParam) { return static_cast<uint32_t>(wParam & 0xFFFFu); }
constexpr uint32_t CommandCode(uintptr_t wParam) { return static_cast<uint32_t>((wParam >> 16) & 0xFFFFu); }

struct NotifyHeader {
  Wnd* from;
  uint32_t id;
  uint32_t code;
};

// A window's procedure: the result of the message (0 for most).
using Proc = intptr_t (*)(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state);
// What the window does with a message nobody handled: a close destroys a dialog window; a
// control ignores commands and notifications from its children.
intptr_t DefProc(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam);


enum class Kind { kDialog, kTab, kButton, kLabel, kCheckBox, kComboList, kEdit };

// Control styles.
constexpr uint32_t kStyleVisible = 0x1;
constexpr uint32_t kStyleDisabled = 0x2;
constexpr uint32_t kStyleMultiLine = 0x4;    // edit: several lines, CR LF separated
constexpr uint32_t kStyleVScroll = 0x8;      // edit, list: a vertical scroll bar
constexpr uint32_t kStyleSunken = 0x10;      // edit: the sunken edge
constexpr uint32_t kStyleReadOnly = 0x20;    // edit: the user cannot type into it
constexpr uint32_t kStyleRight = 0x40;       // label: right-aligned text
constexpr uint32_t kStyleCentre = 0x80;      // label: centred text

// Starts the dialog layer (video, the default GUI font); counted like VideoInit. False without
// a video driver or without the font.
bool DialogInit();
void DialogQuit();

// The default GUI font's measure of a text: the widest line and the height of all its lines.
void MeasureText(const char16_t* text, int* width, int* height);
// The height of one line of text, and the full-screen work area (primary display).
int LineHeight();
Rect WorkArea();

// Creates a hidden captioned dialog window with a client area of width by height at (x, y) in
// screen coordinates, owned by owner (or none). The procedure gets kMsgCreate with param before
// this returns; null when the window cannot be made.
Wnd* CreateDialogWindow(const char16_t* caption, int x, int y, int width, int height, Wnd* owner, Proc proc,
                        void* state, void* param);
// Creates a control at (x, y) of parent's client area. For a drop-down list, height is the
// height of the field with its list dropped down, as the system takes it.
Wnd* CreateControl(Kind kind, const char16_t* text, uint32_t style, int x, int y, int width, int height, Wnd* parent,
                   uint32_t id);
// Destroys the window and its children (each gets kMsgDestroy); their posted messages and timers go.
void DestroyWindow(Wnd* w);
bool IsWindow(const Wnd* w);

// Replaces the window's procedure; returns the previous one (with its state in *oldState).
Proc SetProc(Wnd* w, Proc proc, void* state, void** oldState);
// Calls a procedure as the window's own (for a replaced procedure passing a message on).
intptr_t CallProc(Proc proc, void* state, Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam);

Kind GetKind(const Wnd* w);
uint32_t GetId(const Wnd* w);
Wnd* GetParent(const Wnd* w);
Wnd* GetOwner(const Wnd* w);
const std::vector<Wnd*>& GetChildren(const Wnd* w);
// Position in the parent's client area (screen for a dialog window), and the client rectangle.
Rect GetRect(const Wnd* w);
// A dialog window's icon from 32-bit pixels, 0xAARRGGBB, rows top-down.
bool SetDialogIcon(Wnd* dialog, const uint32_t* argb, int width, int height);
Rect GetClientRect(const Wnd* w);
void MoveWindow(Wnd* w, int x, int y, int width, int height);

void SetText(Wnd* w, const char16_t* text);
std::u16string GetText(const Wnd* w);
void ShowWindow(Wnd* w, bool show);
bool IsVisible(const Wnd* w);  // this window and every parent shown
void EnableWindow(Wnd* w, bool enable);
bool IsEnabled(const Wnd* w);
// Gives the keyboard focus to a control (and raises its dialog window).
void SetFocus(Wnd* w);
Wnd* GetFocus();
void SetForeground(Wnd* dialog);

intptr_t SendMessage(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool PostMessage(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int code);

struct Message {
  Wnd* w;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};
// Waits for the next message (posted ones first, then input, then timers that are due), drawing
// the windows that changed while it waits. False for the quit message.
bool GetMessage(Message* out);
// Like GetMessage, but returns false at once when nothing is waiting.
bool PeekMessage(Message* out);
intptr_t DispatchMessage(const Message& m);
// Runs GetMessage and DispatchMessage until the quit message; returns its code.
int RunMessageLoop();

// A timer posts kMsgTimer with its id to the window every interval (milliseconds); setting an id
// again restarts it.
bool SetTimer(Wnd* w, uint32_t id, uint32_t intervalMs);
bool KillTimer(Wnd* w, uint32_t id);

// Check boxes.
void SetCheck(Wnd* w, bool checked);
bool GetCheck(const Wnd* w);

// Drop-down lists: items with a text and a number.
int ListAddItem(Wnd* w, const char16_t* text, intptr_t data);  // the new item's index
void ListReset(Wnd* w);
int ListCount(const Wnd* w);
int ListGetSel(const Wnd* w);  // -1 when none is selected
bool ListSetSel(Wnd* w, int index);
intptr_t ListGetData(const Wnd* w, int index);  // -1 for an index out of range
std::u16string ListGetItemText(const Wnd* w, int index);
bool ListIsDropped(const Wnd* w);
// The height of the field (the list closed): one line of text with its frame.
int ListFieldHeight();

// Tab controls: tabs in order; setting the selection sends no notification.
int TabAddItem(Wnd* w, const char16_t* text);
int TabCount(const Wnd* w);
int TabGetSel(const Wnd* w);
bool TabSetSel(Wnd* w, int index);
std::u16string TabGetItemText(const Wnd* w, int index);
// The display area below the tabs, in the tab control's client coordinates.
Rect TabDisplayRect(const Wnd* w);
// Where tab i's label sits, in the tab control's client coordinates.
Rect TabItemRect(const Wnd* w, int index);

// Edits: the first line shown, and how many lines fit.
int EditFirstLine(const Wnd* w);
int EditVisibleLines(const Wnd* w);
int EditLineCount(const Wnd* w);
// Pixels a focused edit's text has moved left (Left, Right, Home, End); Ctrl+C copies its text.
int EditScrollX(const Wnd* w);
void EditScrollTo(Wnd* w, int firstLine);

// The window's client area as drawn now: 0x00RRGGBB pixels, rows top-down. Draws first when it
// changed since the last drawing.
bool CaptureClient(Wnd* dialog, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes the drawn client area as a BMP file.
bool SaveScreenshot(Wnd* dialog, const char* path);

// Where a window lies in its dialog window's client area (the client area itself for the dialog),
// for synthetic input.
Rect DialogRect(const Wnd* w);
// The SDL window of a dialog (platform/ui's native handle form) and the dialog of a control.
void* NativeHandle(const Wnd* w);
Wnd* TopLevel(const Wnd* w);

// Layout problems of a dialog and its controls, one line each: a visible or hidden control not
// inside its parent's client area, a text (label, button, check box, tab, list item, one-line
// edit) that does not fit its control in the default GUI font, a character without a glyph.
std::vector<std::string> CheckLayout(const Wnd* dialog);

// Message boxes (styles and answers as in msgbox.h).
constexpr int kIdCancel = 2;
// Shows a modal box with the caption, the text and OK or Yes and No, owned by owner (which stays
// disabled meanwhile); returns the button pressed. Enter presses the first button; Escape and the close
// button answer OK in an OK box and do nothing in a Yes/No box, which must be answered.
int RunMessageBox(Wnd* owner, const char16_t* text, const char16_t* caption, uint32_t type);
// Called with each message box when it has been created and before its loop (tests press its
// buttons from here); null to stop.
using MessageBoxHook = void (*)(Wnd* box, void* context);
void SetMessageBoxHook(MessageBoxHook hook, void* context);
// Makes MessageBoxA/MessageBoxW draw their boxes (RunMessageBox) when a real display is there;
// false, leaving the headless boxes, on the dummy driver or without the font. The owner handle
// may be a dialog window (Wnd*) or its native handle. Removing restores the headless boxes.
bool InstallDrawnMessageBoxes();
void RemoveDrawnMessageBoxes();
// The dialog window whose Wnd* or native handle this is, else null.
Wnd* FindDialog(const void* handle);

}  // namespace ui

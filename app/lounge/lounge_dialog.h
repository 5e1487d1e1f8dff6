// The lounge's status dialogs: 102 while waiting for the peer (with a cancel button), 104 during
// the handshake (no buttons). Each is captioned with the game's title and shows one static text
// (control 1006). The cancel button and the dialog's close (the caption button, or the system
// asking the program to end) post the quit message instead of destroying the dialog, so the next
// wait step ends the connection with error 1.
#pragma once

#include <cstdint>

namespace ui {
struct Wnd;
}

constexpr uint32_t kLoungeDialogWait = 102;
constexpr uint32_t kLoungeDialogCheck = 104;
constexpr uint32_t kLoungeDialogText = 1006;
constexpr uint32_t kLoungeDialogCancel = 2;

inline constexpr char16_t kLoungeTextHostWaiting[] = u"対戦相手が接続してくるのを待っています";
inline constexpr char16_t kLoungeTextGuestConnecting[] = u"対戦相手へ接続しています";
inline constexpr char16_t kLoungeTextChecking[] = u"対戦相手との接続状況をチェック中";

// Starts the dialog layer and shows the dialog on top; null when either cannot be made.
ui::Wnd* loungeDialogCreate(uint32_t resource, const char16_t* caption, const char16_t* text, ui::Wnd* owner);
// Destroys the dialog and releases the dialog layer. Null is ignored.
void loungeDialogDestroy(ui::Wnd* dialog);

// Diagnostics of the 3D library, the sound-effect manager and the pack layer: leveled log lines,
// warnings shown at once or kept for the exit, and fatal errors that end the game.
//
// Texts are code page 932 and begin with the reporting class and method in brackets
// ("[lfmRegistPack] "). Every fatal error throws LExceptGame, the one exception the application's
// main routine catches for good.
#pragma once

#include <cstdint>

#include "base/dlist.h"
#include "platform/ui/msgbox.h"

// Ends the game; thrown by value.
class LExceptGame {};

// Flag bits.
constexpr uint32_t kLerrShowAtOnce = 1;  // each warning in a message box at once
constexpr uint32_t kLerrDefer = 2;       // each warning kept for lerrShowDeferred

// Formatted texts are cut to this many bytes, terminator included.
constexpr int kLerrFormatSize = 2072;

void lerrOutput(const char* text, int32_t level);
void lerrOutputF(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lerrOutputPack(int32_t level, const char* format, uint32_t pack, const char* file);
void lerrWarning(const char* text);
void lerrWarningF(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void lerrFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void lerrFatalPack(const char* format, uint32_t pack, const char* file);
[[noreturn]] void lerrThrow();
void lerrShowDeferred();
void lerrTerm();

// The process-wide settings: level 2 and flags kLerrShowAtOnce until the application sets them.
void lerrSetLevel(int32_t level);
int32_t lerrGetLevel();
void lerrSetFlags(uint32_t flags);
uint32_t lerrGetFlags();
// The owner of the message boxes: the main window while it exists.
void lerrSetOwnerWindow(ui::WindowHandle window);
ui::WindowHandle lerrGetOwnerWindow();
// Releases that lerrTerm runs for the layers above (the 3D library's sort scratch buffers).
void lerrAddTermRelease(void (*release)());
// The warnings kept so far (for tests and the exit report).
zutl::DList<char>& lerrDeferredList();

// Message boxes: a caption, a text, OK or Yes/No buttons, and the answer.
//
// A backend shows them; the default one is headless: it writes the box to standard error, to the
// debugger output and to the log sink the application installs, and answers as the headless setting says (VEL_MSGBOX_ANSWER=yes|no, or
// SetHeadlessAnswer), No when nothing is set. The window layer installs a real backend when it has
// a display; tests install a recording one.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

using WindowHandle = void*;

// Style bits by their system values.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbTypeMask = 0xF;

// Answers.
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

struct MessageBoxBackend {
  // Shows the box and returns the button chosen (kIdOk, kIdYes or kIdNo).
  int (*show)(void* context, WindowHandle owner, const std::u16string& text, const std::u16string& caption,
              uint32_t style);
  void* context;
};

// Texts in code page 932.
int MessageBoxA(WindowHandle owner, const char* text, const char* caption, uint32_t style);
// Texts in UTF-16.
int MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t style);

// Null restores the headless backend. The backend record must outlive its use.
void SetMessageBoxBackend(const MessageBoxBackend* backend);
// Where the headless backend also writes each box, one line of UTF-16 without a line end (the
// application points it at its log file); null leaves only standard error and the debugger output.
using HeadlessLogSink = void (*)(const std::u16string& line, void* context);
void SetHeadlessLogSink(HeadlessLogSink sink, void* context);

// The headless answer to a Yes/No box (kIdYes or kIdNo); 0 goes back to the environment setting.
void SetHeadlessAnswer(int answer);

}  // namespace ui

// Message boxes: the installed backend sees code page 932 texts as UTF-16, and the headless
// backend answers OK boxes with OK and Yes/No boxes as it is told.
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Shown {
  ui::WindowHandle owner;
  std::u16string text, caption;
  uint32_t style;
};

struct Recorder {
  std::vector<Shown> shown;
  int answer = ui::kIdYes;
  static int Show(void* ctx, ui::WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                  uint32_t style) {
    auto* r = static_cast<Recorder*>(ctx);
    r->shown.push_back({owner, text, caption, style});
    return r->answer;
  }
};

TEST(MessageBox, BackendReceivesTheBox) {
  Recorder rec;
  ui::MessageBoxBackend backend{&Recorder::Show, &rec};
  ui::SetMessageBoxBackend(&backend);
  int owner = 0;
  EXPECT_EQ(ui::MessageBoxA(&owner, "\x83\x65\x83\x58\x83\x67", "Code:QN", ui::kMbIconWarning), ui::kIdYes);
  EXPECT_EQ(ui::MessageBoxW(nullptr, u"q?", u"c", ui::kMbYesNo), ui::kIdYes);
  ui::SetMessageBoxBackend(nullptr);
  ASSERT_EQ(rec.shown.size(), 2u);
  EXPECT_EQ(rec.shown[0].text, u"テスト");
  EXPECT_EQ(rec.shown[0].caption, u"Code:QN");
  EXPECT_EQ(rec.shown[0].owner, &owner);
  EXPECT_EQ(rec.shown[0].style, ui::kMbIconWarning);
  EXPECT_EQ(rec.shown[1].style, ui::kMbYesNo);
}

void Collect(const std::u16string& line, void* ctx) { static_cast<std::vector<std::u16string>*>(ctx)->push_back(line); }

TEST(MessageBox, HeadlessAnswers) {
  std::vector<std::u16string> logged;
  ui::SetHeadlessLogSink(&Collect, &logged);
  ui::SetHeadlessAnswer(ui::kIdYes);
  EXPECT_EQ(ui::MessageBoxA(nullptr, "ok box", "c", ui::kMbOk | ui::kMbIconWarning), ui::kIdOk);
  EXPECT_EQ(ui::MessageBoxA(nullptr, "ask", "c", ui::kMbYesNo), ui::kIdYes);
  ui::SetHeadlessAnswer(ui::kIdNo);
  EXPECT_EQ(ui::MessageBoxA(nullptr, "ask", "c", ui::kMbYesNo | ui::kMbIconQuestion), ui::kIdNo);
  ui::SetHeadlessAnswer(0);
  ui::SetHeadlessLogSink(nullptr, nullptr);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], u"[c] ok box");
  EXPECT_EQ(logged[1], u"[c] ask -> yes");
  EXPECT_EQ(logged[2], u"[c] ask -> no");
}

}  // namespace

// The recording sink and the throwing handler of the application's tests.
#include "app/testing/report_recorder.h"

#include "framework/tsl_core.h"
#include "framework/tsl_startup.h"
#include "platform/sys/codepage.h"

namespace apptest {

namespace {

ReportRecorder* g_current = nullptr;

void Sink(int kind, const char16_t* text) {
  if (g_current) g_current->reports.push_back({kind, text ? std::u16string(text) : std::u16string()});
}

void Handler(int kind) {
  if (kind == TSL_REPORT_ERROR) throw LExceptGame();
}

}  // namespace

ReportRecorder::ReportRecorder() {
  tslStartup();
  g_current = this;
  tslReportSetSink(Sink);
  tslReportSetHandler(Handler);
}

ReportRecorder::~ReportRecorder() {
  tslReportSetSink(nullptr);
  tslReportSetHandler(nullptr);
  g_current = nullptr;
}

std::vector<std::u16string> ReportRecorder::texts(int kind) const {
  std::vector<std::u16string> out;
  for (const Report& r : reports)
    if (r.kind == kind) out.push_back(r.text);
  return out;
}

std::u16string ReportRecorder::lastError() const {
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->kind == TSL_REPORT_ERROR) return it->text;
  return std::u16string();
}

std::string utf8(const std::u16string& s) { return sys::Utf16ToUtf8(s); }

}  // namespace apptest

// Test helper of the application's tests: a report sink that records every report and a
// post-report handler that throws LExceptGame on kind 0, as the game's handler does, so a test can
// check the exact text of a fatal script error and then go on.
#pragma once

#include <string>
#include <vector>

#include "base/lerr.h"

namespace apptest {

struct Report {
  int kind;
  std::u16string text;
};

// Installs the recording sink and the throwing handler for its lifetime (one at a time); the
// framework's defaults come back when it ends. Starts the framework core on first use.
class ReportRecorder {
 public:
  ReportRecorder();
  ~ReportRecorder();
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  std::vector<Report> reports;

  void clear() { reports.clear(); }
  // The texts of one kind, in order.
  std::vector<std::u16string> texts(int kind) const;
  // The last kind-0 text, or empty.
  std::u16string lastError() const;

  // Runs f; returns the kind-0 text that ended it, or "<no error>" when it returned normally.
  template <class F>
  std::u16string fatalOf(F&& f) {
    try {
      f();
    } catch (const LExceptGame&) {
      return lastError();
    }
    return u"<no error>";
  }
};

// UTF-8 for test messages.
std::string utf8(const std::u16string& s);

}  // namespace apptest

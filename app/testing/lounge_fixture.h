// Test helper of the lounge tests: runs our side of a lounge connection on the test's main thread
// and turns its end into a comparable outcome (the fatal text in UTF-8, "<silent>" for an end
// without a message, "ok" for success), with a poll that reads a real pipe and can act at a
// chosen wait step (write to the pipe, press cancel, ask the system to quit).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/lounge/lounge.h"
#include "app/lounge/lounge_dialog.h"
#include "app/testing/report_recorder.h"
#include "base/lerr.h"
#include "platform/sys/codepage.h"
#include "platform/ui/controls.h"

namespace apptest {

struct LoungeOutcome {
  std::string text;  // "ok", "<silent>" or the fatal message
  int32_t role = 0;
  uint32_t delayMs = 0;
  bool socketConnected = false;  // on success: the state holds the connected socket
};

class LoungeRun {
 public:
  LoungeRun() {
    int fds[2];
    if (pipe(fds) == 0) {
      readFd = fds[0];
      writeFd = fds[1];
      fcntl(readFd, F_SETFL, O_NONBLOCK);
    }
    pollState.fd = readFd;
    pollState.quit = false;
    link.title = u"LoungeTest";
    link.version = 0x01020304u;
    link.owner = nullptr;
    link.pollQuit = &Poll;
    link.context = this;
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
  }
  ~LoungeRun() {
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
    lerrDeferredList().Clear();
  }
  LoungeRun(const LoungeRun&) = delete;
  LoungeRun& operator=(const LoungeRun&) = delete;

  void write(const void* data, size_t n) { (void)!::write(writeFd, data, n); }
  void writeRecord(const LoungeRecord& r) { write(r.bytes, sizeof r.bytes); }

  // Runs loungeConnect (record given) or loungeConnectPipe (record null: read from the pipe).
  LoungeOutcome connect(const LoungeRecord* record, bool fromPipe = false) {
    LoungeOutcome out;
    lerrDeferredList().Clear();
    try {
      out.role = fromPipe ? loungeConnectPipe(readFd, link) : loungeConnect(record, link);
      out.text = "ok";
      out.delayMs = loungeState().delayMs;
      out.socketConnected = loungeState().socket && loungeState().socket->state == TSL_MSW_SOCKET_CONNECTED;
    } catch (const LExceptGame&) {
      if (lerrDeferredList().Count() == 0) {
        out.text = "<silent>";
      } else {
        out.text = sys::Cp932ToUtf8(lerrDeferredList().Front().Get());
      }
    }
    return out;
  }

  int readFd = -1;
  int writeFd = -1;
  LoungePipePoll pollState{};
  LoungeLink link{};
  int polls = 0;
  // Called at each wait step before the pipe is read, with the step's number (from 1).
  std::function<void(int)> onPoll;
  ReportRecorder reports;

 private:
  static bool Poll(void* context) {
    auto* self = static_cast<LoungeRun*>(context);
    ++self->polls;
    if (self->onPoll) self->onPoll(self->polls);
    return loungePipePollQuit(&self->pollState);
  }
};

// The text of a dialog's control, or "<none>" when it has no such control.
inline std::u16string ControlText(ui::Wnd* dialog, uint32_t id) {
  if (!dialog) return u"<no dialog>";
  for (ui::Wnd* c : ui::GetChildren(dialog))
    if (ui::GetId(c) == id) return ui::GetText(c);
  return u"<none>";
}

inline void PressCancel(ui::Wnd* dialog) {
  for (ui::Wnd* c : ui::GetChildren(dialog))
    if (ui::GetId(c) == kLoungeDialogCancel)
      ui::SendMessage(dialog, ui::kMsgCommand, ui::MakeCommand(kLoungeDialogCancel, ui::kBnClicked),
                      reinterpret_cast<intptr_t>(c));
}

}  // namespace apptest

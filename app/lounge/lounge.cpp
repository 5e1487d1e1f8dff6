#include "app/lounge/lounge.h"

#include <algorithm>
#include <cstring>

#include "app/lounge/lounge_dialog.h"
#include "app/lounge/lounge_texts.h"
#include "base/dmath.h"
#include "base/lerr.h"
#include "framework/frame_timer.h"
#include "framework/tsl_core.h"
#include "platform/sys/pipe.h"
#include "platform/sys/thread.h"
#include "platform/ui/controls.h"

namespace {

LoungeState g_state{};
uint32_t g_transferLimit = kLoungeTransferLimitMs;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// One blocking transfer: a non-blocking call, then a wait step, until count bytes are done.
bool Transfer(bool send, uint8_t* data, uint32_t count, uint32_t sleepMs, const LoungeLink& link) {
  TSL_MSW_SOCKET* s = g_state.socket;
  if (!s) {
    g_state.error = kLoungeDisconnected;
    return false;
  }
  const uint32_t start = tslMswGetTime();
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = 0;
    const TSL_RESULT r = send ? tslMswSocketSend(s, data + done, count - done, &n)
                              : tslMswSocketRecv(s, data + done, count - done, &n);
    if (tslFailed(r)) {
      g_state.error = kLoungeDisconnected;
      return false;
    }
    done += std::min(n, count - done);
    if (!loungePump(link, sleepMs)) return false;
    // A peer that connected and fell silent would otherwise hold the game here for good: the
    // handshake dialog has no cancel.
    if (done < count && tslMswGetTime() - start >= g_transferLimit) {
      g_state.error = kLoungeDisconnected;
      return false;
    }
  }
  return true;
}

bool SendWord(uint32_t v, const LoungeLink& link) {
  uint8_t b[4];
  WriteLe32(b, v);
  return loungeSendAll(b, 4, kLoungeWaitSleepMs, link);
}

bool RecvWord(uint32_t* v, const LoungeLink& link) {
  uint8_t b[4] = {};
  if (!loungeRecvAll(b, 4, kLoungeWaitSleepMs, link)) return false;
  *v = ReadLe32(b);
  return true;
}

// The handshake over the connected socket; false with the error code set.
bool Handshake(int32_t role, const LoungeLink& link) {
  uint32_t word = 0;
  if (!SendWord(kLoungeHandshakeWord, link) || !RecvWord(&word, link)) return false;
  if (word != kLoungeHandshakeWord) {
    g_state.error = kLoungeBadPeer;
    return false;
  }
  if (!SendWord(link.version, link) || !RecvWord(&word, link)) return false;
  if (word != link.version) {
    g_state.error = kLoungeBadVersion;
    return false;
  }
  if (role == kLoungeRoleGuest) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < kLoungeEchoRounds; ++i) {
      const uint32_t t0 = tslMswGetTime();
      uint8_t b = 0;
      if (!loungeSendAll(&b, 1, kLoungeEchoSleepMs, link)) return false;
      // The echo is only timed, never checked.
      if (!loungeRecvAll(&b, 1, kLoungeEchoSleepMs, link)) return false;
      total += tslMswGetTime() - t0;
    }
    g_state.delayMs = loungeDelayFromTotal(total);
    return SendWord(g_state.delayMs, link);
  }
  for (uint32_t i = 0; i < kLoungeEchoRounds; ++i) {
    uint8_t b = 0;
    if (!loungeRecvAll(&b, 1, kLoungeEchoSleepMs, link)) return false;
    if (!loungeSendAll(&b, 1, kLoungeEchoSleepMs, link)) return false;
  }
  if (!RecvWord(&word, link)) return false;
  // The delay sizes the network layer's frame rings: a peer's huge value must not.
  g_state.delayMs = std::min(word, kLoungeMaxDelayMs);
  return true;
}

[[noreturn]] void FailAfterSocket(int32_t code) {
  loungeCloseSocket();
  loungeRaise(code);
}

}  // namespace

// ---- The pipe record ----------------------------------------------------------------------------

int32_t loungeRecordRole(const LoungeRecord& r) { return static_cast<int32_t>(ReadLe32(r.bytes)); }

std::u16string loungeRecordAddress(const LoungeRecord& r) {
  std::u16string out;
  const uint8_t* field = r.bytes + kLoungeAddressOffset;
  for (uint32_t i = 0; i < kLoungeAddressMax && field[i] != 0; ++i) out.push_back(static_cast<char16_t>(field[i]));
  return out;
}

LoungeRecord loungeMakeRecord(int32_t role, const char* address) {
  LoungeRecord r{};
  WriteLe32(r.bytes, static_cast<uint32_t>(role));
  if (address) {
    const size_t n = std::min<size_t>(std::strlen(address), kLoungeAddressField - 1);
    std::memcpy(r.bytes + kLoungeAddressOffset, address, n);
  }
  return r;
}

uint32_t loungeDelayFromTotal(uint64_t totalMs) {
  const float x = static_cast<float>(totalMs) * (1.0f / 256.0f);
  float y = x + 0.99999994f;
  // Clamped on the float: a long stall must not become a delay that sizes the network layer's
  // frame rings past memory.
  if (!(y < static_cast<float>(kLoungeMaxDelayMs))) y = static_cast<float>(kLoungeMaxDelayMs);
  return static_cast<uint32_t>(zutl::DFloatToInt(y));
}

// ---- Errors -------------------------------------------------------------------------------------

const char* loungeErrorText(int32_t code) {
  switch (code) {
    case kLoungeOk:
    case kLoungeCancelled: return nullptr;
    case kLoungeListenFailed: return lounge_text::kLoungeTextListen;
    case kLoungeAcceptFailed: return lounge_text::kLoungeTextAccept;
    case kLoungeConnectFailed: return lounge_text::kLoungeTextConnect;
    case kLoungeDisconnected: return lounge_text::kLoungeTextDisconnected;
    case kLoungeDialogFailed: return lounge_text::kLoungeTextNoMemory;
    case kLoungeBadPeer: return lounge_text::kLoungeTextBadPeer;
    case kLoungeBadVersion: return lounge_text::kLoungeTextBadVersion;
    default: return lounge_text::kLoungeTextOther;
  }
}

void loungeRaise(int32_t code) {
  const char* text = loungeErrorText(code);
  if (!text) lerrThrow();
  lerrFatal("%s", text);
}

// ---- State --------------------------------------------------------------------------------------

LoungeState& loungeState() { return g_state; }

TSL_MSW_SOCKET* loungeTakeSocket() {
  TSL_MSW_SOCKET* s = g_state.socket;
  g_state.socket = nullptr;
  return s;
}

void loungeCloseSocket() {
  tslMswSocketClose(g_state.socket);
  g_state.socket = nullptr;
}

void loungeSetTransferLimit(uint32_t ms) { g_transferLimit = ms ? ms : kLoungeTransferLimitMs; }

// ---- The connection -----------------------------------------------------------------------------

bool loungePump(const LoungeLink& link, uint32_t sleepMs) {
  ui::Message m{};
  while (ui::PeekMessage(&m)) {
    if (m.msg == ui::kMsgQuit) {
      g_state.error = kLoungeCancelled;
      return false;
    }
    ui::DispatchMessage(m);
  }
  if (link.pollQuit && link.pollQuit(link.context)) {
    g_state.error = kLoungeCancelled;
    return false;
  }
  sys::Sleep(sleepMs);
  return true;
}

bool loungeSendAll(const void* data, uint32_t count, uint32_t sleepMs, const LoungeLink& link) {
  return Transfer(true, static_cast<uint8_t*>(const_cast<void*>(data)), count, sleepMs, link);
}

bool loungeRecvAll(void* buffer, uint32_t count, uint32_t sleepMs, const LoungeLink& link) {
  return Transfer(false, static_cast<uint8_t*>(buffer), count, sleepMs, link);
}

int32_t loungeConnect(const LoungeRecord* record, const LoungeLink& link) {
  g_state.error = kLoungeOk;
  g_state.role = kLoungeRoleNone;
  g_state.delayMs = 0;
  loungeCloseSocket();
  if (!record) lerrFatal("%s", lounge_text::kLoungeTextPipe);
  const int32_t role = loungeRecordRole(*record);
  if (role != kLoungeRoleHost && role != kLoungeRoleGuest) lerrFatal("%s", lounge_text::kLoungeTextPipe);
  tslMswSocketInit();

  if (role == kLoungeRoleGuest) {
    const std::u16string address = loungeRecordAddress(*record);
    if (tslFailed(tslMswSocketConnect(address.c_str(), TSL_MSW_GAME_PORT, &g_state.socket))) {
      g_state.socket = nullptr;
      g_state.error = kLoungeConnectFailed;
    } else if (ui::Wnd* d = loungeDialogCreate(kLoungeDialogWait, link.title, kLoungeTextGuestConnecting,
                                               link.owner)) {
      while (loungePump(link, kLoungeWaitSleepMs)) {
        const TSL_RESULT r = tslMswSocketPollConnect(g_state.socket);
        if (r == TSL_E_PENDING) continue;
        if (tslFailed(r)) g_state.error = kLoungeConnectFailed;
        break;
      }
      loungeDialogDestroy(d);
    } else {
      g_state.error = kLoungeDialogFailed;
    }
  } else {
    TSL_MSW_SOCKET* listener = nullptr;
    if (tslFailed(tslMswSocketListen(TSL_MSW_GAME_PORT, &listener))) {
      g_state.error = kLoungeListenFailed;
    } else if (ui::Wnd* d = loungeDialogCreate(kLoungeDialogWait, link.title, kLoungeTextHostWaiting, link.owner)) {
      while (loungePump(link, kLoungeWaitSleepMs)) {
        TSL_MSW_SOCKET* accepted = nullptr;
        const TSL_RESULT r = tslMswSocketAccept(listener, &accepted);
        if (r == TSL_E_PENDING) continue;
        if (tslFailed(r)) {
          g_state.error = kLoungeAcceptFailed;
        } else {
          g_state.socket = accepted;
        }
        break;
      }
      loungeDialogDestroy(d);
    } else {
      g_state.error = kLoungeDialogFailed;
    }
    tslMswSocketClose(listener);
  }
  if (g_state.error != kLoungeOk) FailAfterSocket(g_state.error);

  ui::Wnd* d = loungeDialogCreate(kLoungeDialogCheck, link.title, kLoungeTextChecking, link.owner);
  if (!d) FailAfterSocket(kLoungeDialogFailed);
  const bool ok = Handshake(role, link);
  loungeDialogDestroy(d);
  if (!ok) FailAfterSocket(g_state.error);
  g_state.role = role;
  return role;
}

// ---- The pipe -----------------------------------------------------------------------------------

bool loungeReadRecord(int fd, LoungeRecord* out) {
  uint32_t waiting = 0;
  if (!sys::PeekPipe(fd, &waiting)) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] ラウンジとの通信エラー", "Config::readLoungeData");
    return false;
  }
  if (waiting < kLoungeRecordSize) return false;
  uint32_t got = 0;
  if (!sys::ReadPipe(fd, out->bytes, kLoungeRecordSize, &got) || got != kLoungeRecordSize) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] ラウンジとの通信エラー", "Config::readLoungeData");
    return false;
  }
  return true;
}

void loungePollPipe(int fd, bool* quit) {
  LoungeRecord r;
  while (loungeReadRecord(fd, &r))
    if (loungeRecordRole(r) == kLoungeRoleNone) *quit = true;
}

bool loungePipePollQuit(void* context) {
  auto* p = static_cast<LoungePipePoll*>(context);
  loungePollPipe(p->fd, &p->quit);
  return p->quit;
}

int32_t loungeConnectPipe(int fd, const LoungeLink& link) {
  LoungeRecord r;
  const bool have = loungeReadRecord(fd, &r);
  return loungeConnect(have ? &r : nullptr, link);
}

// The lounge connection: when the matchmaking launcher (the lounge) starts two copies of the game,
// they find each other over one TCP connection on the game's port, prove they are the same game in
// the same version, and measure the input delay before any engine runs.
//
// The launcher writes a role record into a pipe before starting the game: role 1 listens (host),
// role 2 connects to the address in the record (guest). While waiting, a status dialog with a
// cancel button is shown; during the handshake a second one without buttons. The handshake, every
// word 32-bit little-endian:
//   both send kLoungeHandshakeWord, then read the peer's (a different word: not our game);
//   both send the game version, then read the peer's (different: another version);
//   128 rounds: the guest sends one byte 0 and times the host's echo on the millisecond clock;
//   the guest sends the delay it computed from the total (loungeDelayFromTotal), the host reads it.
// What is left behind (role, socket, delay) sits in the process-wide LoungeState for the network
// object. Every failure is fatal (LExceptGame); a cancel or the lounge's quit record is silent.
//
// The caller (the System at start-up) hands in what it holds through LoungeLink: the title and
// version of its Config, the owner of the dialogs, and its lounge poll (read the pipe, report the
// quit bit). The pipe is read by loungeReadRecord / loungePollPipe below. In the start-up:
//   - not in lounge mode: the role stays 0, nothing here is called;
//   - the Config's record reader is loungeReadRecord over the first pipe handle;
//   - the System's connection step is loungeConnect(have ? &record : nullptr, link), with
//     link.pollQuit running the System's lounge poll (loungePollPipe into its quit bit) and
//     answering the quit bit; the role it returns, loungeTakeSocket() and loungeState().delayMs
//     feed the network object, which owns the socket from then on;
//   - while no network object is made for the role, loungeCloseSocket() ends the connection;
//   - the lounge poll acts whenever the game is in lounge mode (the connection polls it before
//     any network object exists, so a quit record during the wait ends the run).
#pragma once

#include <cstdint>
#include <string>

#include "framework/msw_socket.h"

namespace ui {
struct Wnd;
}

// ---- The pipe record ----------------------------------------------------------------------------

constexpr uint32_t kLoungeRecordSize = 272;
constexpr uint32_t kLoungeAddressOffset = 16;
constexpr uint32_t kLoungeAddressField = 256;
constexpr uint32_t kLoungeAddressMax = 100;  // characters of the address that are used

// Roles: in the first record, 1 host and 2 guest; in later records 0 means the match is over.
constexpr int32_t kLoungeRoleNone = 0;
constexpr int32_t kLoungeRoleHost = 1;
constexpr int32_t kLoungeRoleGuest = 2;

// One record as it comes down the pipe: signed 32-bit little-endian role at 0, bytes 4 to 15
// unused, the host's address (ASCII, NUL-terminated) at 16.
struct LoungeRecord {
  uint8_t bytes[kLoungeRecordSize];
};
static_assert(sizeof(LoungeRecord) == kLoungeRecordSize);

int32_t loungeRecordRole(const LoungeRecord& r);
// The address: the field's bytes up to the first NUL, at most kLoungeAddressMax, each byte
// widened to one UTF-16 unit. Never reads past the field.
std::u16string loungeRecordAddress(const LoungeRecord& r);
// A record as the launcher writes it (address cut to the field, always terminated).
LoungeRecord loungeMakeRecord(int32_t role, const char* address = nullptr);

// ---- The handshake ------------------------------------------------------------------------------

// The first word both copies send: the same in every copy of the game.
constexpr uint32_t kLoungeHandshakeWord = 0x564C4E47u;
constexpr uint32_t kLoungeEchoRounds = 128;
// The largest input delay in milliseconds either side accepts.
constexpr uint32_t kLoungeMaxDelayMs = 1000;
// How long one handshake transfer may take before the peer counts as gone.
constexpr uint32_t kLoungeTransferLimitMs = 300000;
// Sleeps of the wait step: while waiting and for words, and in the echo rounds.
constexpr uint32_t kLoungeWaitSleepMs = 10;
constexpr uint32_t kLoungeEchoSleepMs = 0;

// The guest's delay from the total of the 128 round trips in milliseconds: the mean one-way time
// rounded up, one more when whole, in single precision: trunc(float(total) / 256 + 0.99999994f),
// at most kLoungeMaxDelayMs. 0 gives 0, 255 gives 1, 256 gives 2.
uint32_t loungeDelayFromTotal(uint64_t totalMs);

// ---- Errors -------------------------------------------------------------------------------------

constexpr int32_t kLoungeOk = 0;
constexpr int32_t kLoungeCancelled = 1;      // cancel, the message loop ended, the quit record
constexpr int32_t kLoungeListenFailed = 2;
constexpr int32_t kLoungeAcceptFailed = 3;
constexpr int32_t kLoungeConnectFailed = 4;
constexpr int32_t kLoungeDisconnected = 5;   // a send or receive failed or took too long
constexpr int32_t kLoungeDialogFailed = 6;
constexpr int32_t kLoungeBadPeer = 7;        // the handshake word differs
constexpr int32_t kLoungeBadVersion = 8;

// The fatal message of a code (code page 932), null for 0 and 1.
const char* loungeErrorText(int32_t code);
// Ends the run for a code: 1 throws LExceptGame without a message, any other code is lerrFatal
// with its text. Never returns.
[[noreturn]] void loungeRaise(int32_t code);

// ---- The process-wide state ---------------------------------------------------------------------

struct LoungeState {
  int32_t error;           // 0 when all went well
  int32_t role;            // kLoungeRole*; 0 when not networked
  uint32_t delayMs;        // the input delay agreed on
  TSL_MSW_SOCKET* socket;  // the connection; the network object takes it over
};
LoungeState& loungeState();
// Hands the connected socket over (to the network object): the state no longer holds it.
TSL_MSW_SOCKET* loungeTakeSocket();
// Closes the lounge socket when one is left (the run goes on without a network object).
void loungeCloseSocket();

// ---- The connection -----------------------------------------------------------------------------

struct LoungeLink {
  const char16_t* title;  // the dialogs' caption (the Config's title)
  uint32_t version;       // the game version (the Config's)
  ui::Wnd* owner;         // owner of the dialogs, or null
  // The System's lounge poll: read the pipe's records (the quit record sets the quit bit), then
  // answer the quit bit. Null: never quits. Runs on the calling thread inside every wait step.
  bool (*pollQuit)(void* context);
  void* context;
};

// One wait step: takes and dispatches the waiting window messages (the quit message: error 1,
// false), then the lounge poll (quit: error 1, false), then sleeps sleepMs. True to go on.
bool loungePump(const LoungeLink& link, uint32_t sleepMs);
// Blocking transfers over the lounge socket, one non-blocking call then a wait step until all
// count bytes went or came. A socket failure, or more than the transfer limit in all, is error 5.
bool loungeSendAll(const void* data, uint32_t count, uint32_t sleepMs, const LoungeLink& link);
bool loungeRecvAll(void* buffer, uint32_t count, uint32_t sleepMs, const LoungeLink& link);

// The whole connection from the role record (null: none was waiting, which is fatal, as is a role
// other than 1 or 2). Returns the role with the state filled; every failure closes what it opened,
// destroys its dialog and raises (loungeRaise). Calls tslMswSocketInit.
int32_t loungeConnect(const LoungeRecord* record, const LoungeLink& link);

// ---- The pipe -----------------------------------------------------------------------------------

// Reads one whole record from the pipe's read end: true with *out filled; false when fewer than
// kLoungeRecordSize bytes are waiting (a record written in pieces is taken once whole). A pipe that
// cannot be asked or read is the error report "Error: [%s] ラウンジとの通信エラー"
// ("Config::readLoungeData"), which does not return.
bool loungeReadRecord(int fd, LoungeRecord* out);
// Consumes every whole record waiting; one with role 0 sets *quit. The System's lounge poll.
void loungePollPipe(int fd, bool* quit);

// A ready-made poll over a pipe for LoungeLink (context: a LoungePipePoll).
struct LoungePipePoll {
  int fd;
  bool quit;
};
bool loungePipePollQuit(void* context);

// The start-up in one call: reads the role record from the pipe (loungeReadRecord) and connects.
int32_t loungeConnectPipe(int fd, const LoungeLink& link);

// ---- For tests ----------------------------------------------------------------------------------

// Replaces the transfer limit (0: kLoungeTransferLimitMs again).
void loungeSetTransferLimit(uint32_t ms);
// The lounge dialog shown at the moment (the top one), or null; and how many exist.
ui::Wnd* loungeDialogWindow();
int loungeDialogCount();

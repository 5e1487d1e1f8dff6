// Controllers: what a player reads its 16 buttons from once a frame (an event, a status and an
// intr byte and an analog value per button), filled from an input engine, from a recorded
// history, from a script brain, or not at all. A controller can record what it delivered, frame
// by frame, and write it as one player section of a replay file; a replay controller reads one
// section back and delivers the same buttons frame by frame.
//
// Player section, every value big-endian: kind (u32, 1 or 2), count (u32), then count entries:
// the bits (u64: bit i event, 16 + i status, 32 + i intr, 48-63 zero) and, for kind 2, the 16
// values (each the 32 bits of an IEEE single). The file's header and the order of the sections
// belong to the battle.
#pragma once

#include <cstdint>

#include "framework/button_bank.h"
#include "framework/tsl_container.h"

class File;

// History kinds.
constexpr uint32_t kHistoryNone = 0;
constexpr uint32_t kHistoryDigital = 1;  // 8-byte entries: the bits
constexpr uint32_t kHistoryAnalog = 2;   // 72-byte entries: the bits and the 16 values

// A kind-2 entry; a kind-1 entry is its first word alone.
struct ControllerHistoryEntry {
  uint64_t bits;
  float values[16];
};
static_assert(sizeof(ControllerHistoryEntry) == 72, "a kind-2 entry is 72 bytes");

// The recorder: chunks of 600 entries, each with the list link right behind its entries. A chunk
// moves to the list only when the 601st frame comes, so recorded entries never move.
struct ControllerHistory {
  static constexpr uint32_t kChunkEntries = 600;
  uint32_t kind;         // kHistoryDigital or kHistoryAnalog
  TSL_LIST chunks;       // full chunks in recording order; removing one frees it
  uint8_t* current;      // the chunk being filled, or null
  uint32_t currentCount; // entries in it
};

class Controller {
 public:
  static constexpr uint32_t kButtons = 16;

  // historyKind 1 or 2 makes a recorder of that kind; any other value none.
  explicit Controller(uint32_t historyKind);
  // Runs the release first. Every derived class's destructor runs its own release; a release must
  // therefore be safe to run twice, since the base destructor then runs the base one again.
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The virtual operations, in slot order after the destructor.
  virtual void release();  // frees the recorder
  virtual uint32_t kind() const { return 0; }
  virtual void refresh() {}

  // Appends the current frame to the history; nothing without a recorder.
  void recordHistory();
  // Writes the player section. Without a recorder an empty one (kind 1, count 0), so that the
  // next player's section is never read as this one's.
  void saveHistory(File& file);

  uint8_t event[kButtons] = {};   // pressed this frame (0 or 1)
  uint8_t status[kButtons] = {};  // held
  uint8_t intr[kButtons] = {};    // a double tap, or a flick of an analog button
  float value[kButtons] = {};     // 0.0 to 1.0
  ControllerHistory* history = nullptr;
};

// No input: every button stays released. With a recorder it records the released frame at each
// refresh, so that a battle with an idle player replays.
class ControllerNone : public Controller {
 public:
  explicit ControllerNone(uint32_t historyKind) : Controller(historyKind) {}
  ~ControllerNone() override { release(); }
  void release() override { Controller::release(); }
  uint32_t kind() const override { return 0; }
  void refresh() override { recordHistory(); }
};

// The entries of one player section.
struct ControllerReplayData {
  uint32_t kind;
  uint32_t count;
  void* entries;  // count uint64_t (kind 1) or ControllerHistoryEntry (kind 2); null when empty
  uint32_t next;  // the entry the next refresh delivers
};

class ControllerReplay : public Controller {
 public:
  // Reads one player section at the file's current position. A kind other than 1 or 2, and a
  // count whose entries the rest of the file cannot hold, are fatal (nothing is allocated then).
  explicit ControllerReplay(File& file);
  ~ControllerReplay() override { release(); }
  void release() override;  // frees the recorded entries
  uint32_t kind() const override { return 1; }
  // Delivers the next entry; past the last one it is fatal. Kind 1 leaves the values as they are.
  void refresh() override;

  ControllerReplayData* replay = nullptr;
};

class ControllerInput : public Controller {
 public:
  // slot: the System's input-engine slot of the player (a pointer to the slot, not to its bank),
  // read at every refresh, so the controller always reads the bank currently there.
  ControllerInput(uint32_t historyKind, TSL_MSW_BUTTONBANK* const* slot) : Controller(historyKind), engine(slot) {}
  ~ControllerInput() override { release(); }
  void release() override { Controller::release(); }
  uint32_t kind() const override { return 2; }
  // Updates the slot's bank, takes its first 16 buttons (intr: the flick of a button the source
  // reports analog, else the double tap), then records. An empty slot delivers released buttons.
  void refresh() override;

  TSL_MSW_BUTTONBANK* const* engine;
};
